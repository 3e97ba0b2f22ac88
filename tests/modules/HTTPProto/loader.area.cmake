# loader: the URL loader and the download queue against real servers
target_sources(modules_HTTPProto_tests PRIVATE
  YDownloadQueueTest.cpp
  YHTTPURLLoaderTest.cpp
)
