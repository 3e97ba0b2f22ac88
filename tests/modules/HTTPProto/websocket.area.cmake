# websocket: frame streams and the HTTP message input stream
target_sources(modules_HTTPProto_tests PRIVATE
  YHTTPChunkedOutputStreamTest.cpp
  YHTTPMessageInputStreamTest.cpp
  YWebSocketInputStreamTest.cpp
  YWebSocketOutputStreamTest.cpp
)
