"""Test viewer of the KITE remote-desktop protocol.

A small client-side implementation, standard library only, used by the
tests to talk to the agent's transport: zigzag varints, both command
framings, the channel-zero records, the multichannel packet codec and a
connection object over a socket.
"""
