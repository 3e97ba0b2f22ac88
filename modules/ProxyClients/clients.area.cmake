# SOCKS and HTTP CONNECT proxy clients. The HTTP client uses the HTTP message model of
# modules_HTTPProto, which links this library itself (its transport finds these clients): a link
# back from here would be a cycle of static libraries, so binaries that use this library link
# modules_HTTPProto as well.
target_sources(modules_ProxyClients PRIVATE
  YHTTPProxyClient.cpp
  YSocksProxyClient.cpp
)
