# websocket: frame streams and the HTTP message input stream
target_sources(modules_HTTPProto PRIVATE
  YHTTPChunkedOutputStream.cpp
  YHTTPMessageInputStream.cpp
  YWebSocketInputStream.cpp
  YWebSocketOutputStream.cpp
)
