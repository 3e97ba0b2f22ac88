# wsclient: the WebSocket client
target_sources(modules_HTTPProto PRIVATE
  YWebSocketClientGeneric.cpp
)
