# The HTTP CONNECT proxy client through squid with basic authentication.
target_sources(modules_ProxyClients_tests PRIVATE YHTTPProxyClientSquidTest.cpp)
