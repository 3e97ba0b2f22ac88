# Stream relays and the datagram stream.
target_sources(net_tests PRIVATE YIORelayTest.cpp YIOUDPStreamTest.cpp)
