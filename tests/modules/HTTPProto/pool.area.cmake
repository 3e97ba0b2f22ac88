# Connection pool and simple HTTP connection.
target_sources(modules_HTTPProto_tests PRIVATE
  YHTTPConnectionManagerTest.cpp
  YHTTPHeaderValuesTest.cpp
  YHTTPSimpleConnectionTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/modules/SSLStream/OpenSSL/YSSLTestSupport.cpp
)
# modules_HTTPProto links these; they are linked whole so that their registrations (the TLS
# stream, the proxy clients) are kept. They must come before net and foundation on the link line:
# listed after them, CMake repeats net and foundation behind them, and whole archives given twice
# define every symbol twice.
get_target_property(yk_pool_libs modules_HTTPProto_tests LINK_LIBRARIES)
list(FIND yk_pool_libs "$<LINK_LIBRARY:WHOLE_ARCHIVE,modules_HTTPProto>" yk_pool_at)
if(yk_pool_at GREATER_EQUAL 0)
  math(EXPR yk_pool_at "${yk_pool_at} + 1")
  list(INSERT yk_pool_libs ${yk_pool_at}
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,modules_ProxyClients>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,modules_SSLStream_OpenSSL>")
  set_property(TARGET modules_HTTPProto_tests PROPERTY LINK_LIBRARIES "${yk_pool_libs}")
endif()
foreach(lib modules_SSLStream_OpenSSL modules_ProxyClients)
  set_property(TARGET modules_HTTPProto_tests PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
endforeach()
