# Connection pool and simple HTTP connection (the transport).
target_sources(modules_HTTPProto PRIVATE
  YHTTPConnectionEntry.cpp
  YHTTPConnectionManager.cpp
  YHTTPSimpleConnection.cpp
)
target_link_libraries(modules_HTTPProto PUBLIC modules_ProxyClients modules_SSLStream_OpenSSL)
