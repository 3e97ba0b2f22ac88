"""An X client that keeps the screen changing, for screen-cast tests (a compositor sends frames only
when something changes). Maps one window per "X,Y,W,H" argument, repaints each in a new grey every
few milliseconds, prints "ready" once the windows are mapped, and ends when its input closes."""

import os
import select
import sys

from Xlib import X, display


def main():
    d = display.Display()
    screen = d.screen()
    windows = []
    for geometry in sys.argv[1:] or ["0,0,400,300"]:
        x, y, w, h = (int(v) for v in geometry.split(","))
        win = screen.root.create_window(x, y, w, h, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                        background_pixel=screen.white_pixel, event_mask=X.ExposureMask)
        win.set_wm_name("painter")
        win.map()
        windows.append((win, win.create_gc(), w, h))
    d.sync()
    print("ready", flush=True)
    shade = 0
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0.03)
        if ready and not os.read(sys.stdin.fileno(), 4096):
            return
        shade = (shade + 17) % 256
        for win, gc, w, h in windows:
            gc.change(foreground=(shade << 16) | (shade << 8) | shade)
            win.fill_rectangle(gc, 0, 0, w, h)
        d.flush()
        while d.pending_events():
            d.next_event()


if __name__ == "__main__":
    main()
