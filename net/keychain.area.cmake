# keychain
target_sources(net PRIVATE YKeychain.cpp YKeychainGeneric.cpp)
