# loader: the URL loader and the download queue
target_sources(modules_HTTPProto PRIVATE
  YDownloadQueue.cpp
  YDownloadQueueItem.cpp
  YHTTPURLLoader.cpp
)
