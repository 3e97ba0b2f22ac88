"""Test viewer of the KITE remote-desktop protocol.

A small client-side implementation, used by the
tests to talk to the agent's transport: zigzag varints, both command
framings, the channel-zero records, the multichannel packet codec and a
connection object over a socket, and the viewer's login: greeting,
intent and offer, both Diffie-Hellman exchanges (python3-cryptography),
the result and its session token, and the service's side toward a
session agent's server; the tagged coding of channel messages, the
channel framing, and the video, input and clipboard message vocabularies
with the records they nest (`python3 -m viewer decode video <hex>`);
the screen codec's decoder and its exact forward transform
(`python3 -m viewer yvs decode FILE --png OUT`, `python3 -m viewer yvs serve`);
session recording files (`python3 -m viewer recording dump FILE`).
"""
