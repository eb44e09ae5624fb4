# Quorvin's public identity: every address it would need, in one place. The
# project has no web address or mail domain yet, so the defaults say so
# honestly rather than borrow one: the AppStream id lies under .invalid, the
# top-level domain that RFC 2606 keeps from ever existing; no screenshots are
# listed; the Upgrade label opens a page installed with the program. Set
# these when the project has addresses of its own. The Debian maintainer,
# which dpkg reads before any build, is the one exception: debian/control.

set(QUORVIN_APP_ID "invalid.quorvin.quorvin" CACHE STRING
    "Reverse-DNS AppStream id; also the desktop entry's file name")
set(QUORVIN_UPGRADE_URL "" CACHE STRING
    "Address the Upgrade label opens (empty: the page installed with the program)")
set(QUORVIN_SCREENSHOT_URL "" CACHE STRING
    "Web folder holding docs/screenshot-*.png, for AppStream (empty: none listed)")
# The date of this version's release (AppStream, the manual pages).
set(QUORVIN_RELEASE_DATE "2026-12-12")
