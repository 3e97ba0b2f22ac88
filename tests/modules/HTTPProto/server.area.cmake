# server: the asynchronous HTTP/HTTPS server against real clients (curl, Python websockets, Node ws)
target_sources(modules_HTTPProto_tests PRIVATE
  YHTTPAsyncServerTest.cpp
)
