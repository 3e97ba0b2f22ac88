#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: packages already present
# are left alone, and apt's lists are refreshed only when something is missing. Fails loudly when a
# package cannot be installed.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential g++ cmake ninja-build pkg-config ccache clang
  # the linker (the test binaries link in well under half the time of binutils' ld)
  lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # peer of the JSON benchmark (header-only)
  nlohmann-json3-dev
  # real peers used by the tests
  python3 libc-bin tzdata
  # the file tests: libz.so.1 loaded at run time, lscpu, stat/ls/readlink, setpriv
  zlib1g util-linux coreutils
  # libraries: expat (XML), PCRE2 with its 16-bit library (regular expressions)
  libexpat1-dev libpcre2-dev
  # peer of the run-loop benchmark (cross-thread event_active)
  libevent-dev
  # peer of the binary property-list benchmark
  libplist-dev
  # compression streams: zlib's headers, and gzip as the command-line peer of their tests
  zlib1g-dev gzip
  # peer of the logger benchmark
  libspdlog-dev
  # network and security: OpenSSL 3, and the real peers of the socket, TLS and HTTP tests
  libssl-dev openssl socat iproute2 gnutls-bin nginx-light python3-multipart ca-certificates
  # peer of the WebSocket frame stream tests (framing functions and an echo server)
  python3-websockets
  # real SOCKS 4/5 and HTTP CONNECT proxies of the proxy-client tests
  microsocks tinyproxy dante-server squid
  # real Digest-authentication server of the HTTP connection tests (run in the foreground)
  apache2
  # Node's ws server, a second real peer of the WebSocket client tests
  node-ws
  # peers of the HTTP server tests: curl as the plain HTTP client; Node's ws and Python's
  # websockets clients (above) for the upgrade
  curl nodejs
  # the printer channel's tests: Ghostscript makes the PDFs printed, pdfinfo counts their pages
  ghostscript poppler-utils
  # media: pixman's 32-bit regions (build); libjpeg-turbo as the oracle of the YVS block arithmetic
  # and ffmpeg as the peer of the H.264 parameter-set tests (tests only, never linked into the
  # product); TurboJPEG as the peer of the YVS benchmark
  libpixman-1-dev libjpeg62-turbo-dev ffmpeg libturbojpeg0-dev
  # the test viewer's login: Diffie-Hellman over the 1024-bit group and AES-128 ECB
  python3-cryptography
  # the test viewer's screen-codec decoder and its exact forward transform
  python3-numpy
  # real local services behind the test viewer's relay: sshd reached by ssh with the viewer as its
  # ProxyCommand, and x11vnc on an Xvfb display for the RFB handshake
  openssh-client openssh-server x11vnc xvfb
  # peer of the channel-message benchmark: libprotobuf coding the same fields
  libprotobuf-dev protobuf-compiler
  # graphics: Qt 5 (bitmap, fonts, image decoder) with a font for the offscreen platform;
  # Pillow and ImageMagick make the decoder's fixtures, djpeg reads the encoder's output;
  # libyuv is the peer of the scaling benchmark
  qtbase5-dev fonts-dejavu-core python3-pil imagemagick libjpeg-turbo-progs libyuv-dev
  # file icons of the file-transfer channel: the Adwaita theme and the MIME database Qt reads
  adwaita-icon-theme shared-mime-info
  # peers of the file-transfer benchmark: scp and rsync -a over ssh to an sshd the bench starts
  openssh-server openssh-client rsync
  # the JPEG encoder's screen test: a red Xvfb root painted by xsetroot and read back by xwd
  xvfb x11-xserver-utils x11-apps
  # the X11 back-end: Xlib with the XShm, XFixes, DAMAGE, RandR and XTEST extensions
  libx11-dev libxext-dev libxfixes-dev libxdamage-dev libxrandr-dev libxtst-dev
  # X servers of its tests (Xvfb; Xorg with the dummy driver for RandR mode changes) and the
  # X clients that witness them
  xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils xinput xdotool xclip xsel
  python3-xlib
  # raw video conversion (libyuv) and the software H.264 encoder (OpenH264); libswscale and libx264
  # as the peers of their benchmarks
  libyuv-dev libopenh264-dev libswscale-dev libx264-dev
  # VA-API: libva's headers for the second generation's structures and the test driver (libva is
  # loaded at run time, never linked); the runtime libraries, vainfo and Mutter for its tests
  libva-dev libva2 libva-x11-2 libva-wayland2 vainfo mutter dbus
  # the Wayland VA display's own connection (wayland-client)
  libwayland-dev
  # djpeg, the reader of the screenshot tests' JPEG output
  libjpeg-turbo-progs
  # real local services of the protocol server's relay tests: sshd and ssh, x11vnc on Xvfb
  openssh-server openssh-client x11vnc xvfb
  # the input module's witnesses: xev (keysyms and event positions) beside xinput and xdotool;
  # keysymdef.h, the source of the keysym table, comes with x11proto-dev
  x11-utils x11proto-dev
  # the input benchmark's XI2 client (raw motion and key events)
  libxi-dev
  # sound: libopus (the Opus encoder and decoder); the PulseAudio server, pactl, paplay and sox
  # as the peers of the capture tests; the PulseAudio headers (loaded at run time, types only);
  # libsoxr as the peer of the PCM converter's benchmark
  libopus-dev pulseaudio pulseaudio-utils sox libpulse-dev libsoxr-dev
  # the screen codec's OpenCL path: the ICD loader loaded at run time, the C headers for the
  # interface's types and constants (never linked), and pocl's CPU device in place of a GPU
  ocl-icd-libopencl1 opencl-c-headers pocl-opencl-icd
  # peers of the geometry tests: GLM (projections, look-at, rotations), Shapely (hulls,
  # polygons), numpy (above; products, inverses, transforms, roots); Eigen for its benchmark
  libglm-dev python3-shapely libeigen3-dev
  # ICU's UTF-8/UTF-16 conversion, the peer of the clipboard text benchmark
  libicu-dev
  # the Wayland back-end: Wayland, PipeWire and SPA headers (the libraries are opened at run time),
  # GIO for its D-Bus sessions; headless Mutter with Xwayland, PipeWire and WirePlumber as the
  # compositor of its tests, gdbus and pw-cli for their readiness checks, wl-clipboard and xclip as
  # clipboard witnesses, python3-xlib for the Xwayland client that keeps the screen changing
  libwayland-dev libpipewire-0.3-dev libspa-0.2-dev wayland-protocols libglib2.0-dev
  mutter pipewire pipewire-bin wireplumber xwayland wl-clipboard libglib2.0-bin python3-gi xdg-desktop-portal
  # the desktop portal's own interface descriptions, which the tests' stand-in portal back end
  # serves; dbus-monitor, the witness of the key calls sent to the compositor
  xdg-desktop-portal-dev dbus-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The servers among the packages (nginx, apache2, dante, tinyproxy) are only ever started by the
# tests, in the foreground: keep their packages from starting them as services at install time.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  echo "install-deps: FAILED to install: ${missing[*]}" >&2
  exit 1
fi
