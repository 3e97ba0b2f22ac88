# Connection pool and simple HTTP connection: our transport against curl on nginx.
yk_add_bench(YHTTPSimpleConnectionBench SOURCES YHTTPSimpleConnectionBench.cpp
  LIBS modules_HTTPProto modules_ProxyClients modules_SSLStream_OpenSSL net foundation)
