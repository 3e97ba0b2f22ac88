# SOCKS and HTTP CONNECT proxy clients, through real proxies.
target_sources(modules_ProxyClients_tests PRIVATE
  YHTTPProxyClientTest.cpp
  YSocksProxyClientTest.cpp
)
# The HTTP client uses the HTTP message model. modules_HTTPProto links this library in turn, so
# naming the target would bring its dependencies in a second time, whole; the archive alone
# supplies the members the client needs (it registers nothing this binary relies on).
add_dependencies(modules_ProxyClients_tests modules_HTTPProto)
target_link_libraries(modules_ProxyClients_tests PRIVATE $<TARGET_FILE:modules_HTTPProto>)
