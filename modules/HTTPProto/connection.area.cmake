# HTTP connection interface, generic connection, authentication and synchronous request.
target_sources(modules_HTTPProto PRIVATE
  YHTTPAuthChallenge.cpp
  YHTTPConnection.cpp
  YHTTPConnectionGeneric.cpp
  YHTTPConnectionSynchronous.cpp
  YHTTPCredential.cpp
)
# The connection factory consults the process-wide proxy settings.
target_link_libraries(modules_HTTPProto PUBLIC modules_ProxyClients)
