# WebSocket echo: our client and server against Python websockets and Node ws, in one run.
yk_add_bench(YWebSocketBench SOURCES YWebSocketBench.cpp
  LIBS modules_HTTPProto modules_ProxyClients modules_SSLStream_OpenSSL net foundation)
