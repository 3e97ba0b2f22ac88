"""An X client on Xwayland that tells what input reaches it, for the input tests of the Wayland
back-end. Maps one managed window (the window manager places it and may give it focus), waits until
it is mapped and exposed, and prints

    ready X Y W H

with the window's position on the root window and its size. Then one line per event, flushed:

    motion ROOT_X ROOT_Y
    button N
    key KEYSYM_HEX STATE_HEX

where KEYSYM is the keysym of the pressed key at the level its modifier state selects (Shift and
Lock taken into account as Xlib does for alphabetic keys). Releases are not printed. Ends when its
input closes.
"""

import os
import select
import sys

from Xlib import X, XK, display


def keysym_of(d, keycode, state):
    lower = d.keycode_to_keysym(keycode, 0)
    upper = d.keycode_to_keysym(keycode, 1) or lower
    shifted = bool(state & X.ShiftMask)
    # Lock shifts letters only, and Shift with Lock gives the lower case back.
    if state & X.LockMask and XK.keysym_to_string(lower) and XK.keysym_to_string(lower).isalpha():
        shifted = not shifted
    return upper if shifted else lower


def main():
    d = display.Display()
    screen = d.screen()
    width, height = 400, 300
    win = screen.root.create_window(
        100, 100, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
        background_pixel=screen.white_pixel,
        event_mask=X.ExposureMask | X.StructureNotifyMask | X.KeyPressMask | X.ButtonPressMask
        | X.PointerMotionMask | X.FocusChangeMask)
    win.set_wm_name("input witness")
    win.map()
    d.sync()
    announced = False
    while True:
        while d.pending_events():
            e = d.next_event()
            if e.type == X.Expose and not announced:
                origin = win.translate_coords(screen.root, 0, 0)
                geometry = win.get_geometry()
                print("ready %d %d %d %d" % (-origin.x, -origin.y, geometry.width, geometry.height), flush=True)
                announced = True
            elif e.type == X.MotionNotify:
                print("motion %d %d" % (e.root_x, e.root_y), flush=True)
            elif e.type == X.ButtonPress:
                print("button %d" % e.detail, flush=True)
            elif e.type == X.KeyPress:
                print("key %x %x" % (keysym_of(d, e.detail, e.state), e.state), flush=True)
        ready, _, _ = select.select([sys.stdin, d.fileno()], [], [], 1)
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 4096):
            return


if __name__ == "__main__":
    main()
