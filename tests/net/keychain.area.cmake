# keychain
target_sources(net_tests PRIVATE YKeychainGenericTest.cpp)
