# wsclient: the WebSocket client against real peers
target_sources(modules_HTTPProto_tests PRIVATE
  YWebSocketClientTest.cpp
)
