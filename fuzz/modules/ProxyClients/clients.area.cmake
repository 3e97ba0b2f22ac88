# SOCKS reply decoders (the HTTP CONNECT answer goes through YHTTPMessage, fuzzed with it).
yk_add_fuzzer(YSocksProxyClientCheckReplyFuzzer SOURCES YSocksProxyClientCheckReplyFuzzer.cpp LIBS modules_ProxyClients net foundation)
target_link_libraries(YSocksProxyClientCheckReplyFuzzer PRIVATE $<TARGET_FILE:modules_HTTPProto>)
add_dependencies(YSocksProxyClientCheckReplyFuzzer modules_HTTPProto)
