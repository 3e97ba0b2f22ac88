# server: the asynchronous HTTP/HTTPS server with WebSocket upgrade
target_sources(modules_HTTPProto PRIVATE
  YHTTPAsyncServer.cpp
  YHTTPAsyncServerConnection.cpp
  YHTTPAsyncServerSSLInfo.cpp
)
