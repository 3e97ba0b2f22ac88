# HTTP connection interface, generic connection, authentication and synchronous request.
target_sources(modules_HTTPProto_tests PRIVATE
  YHTTPAuthChallengeTest.cpp
  YHTTPConnectionGenericTest.cpp
  YHTTPConnectionSynchronousTest.cpp
  YHTTPConnectionTest.cpp
)
