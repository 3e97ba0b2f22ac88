# Stream relays and the datagram stream.
target_sources(net PRIVATE YIORelay.cpp YIOUDPStream.cpp)
