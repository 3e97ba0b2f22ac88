# transport: the buffered input stream the simple HTTP connection reads responses through.
target_sources(modules_HTTPProto_tests PRIVATE
  YHTTPBufferedInputStreamTest.cpp
)
