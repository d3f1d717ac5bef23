#!/bin/sh
# Stages `cmake --install` into a temporary DESTDIR and checks the layout an
# administrator gets: the programs, the default configuration, the systemd
# unit and the service's base directory with its log directories, the
# console's launcher and icon where the desktop's menu finds them, and that
# installing again keeps a configuration the administrator has edited.
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
for f in usr/local/sbin/bastivod usr/local/share/bastivo/config.xml \
         usr/local/lib/systemd/system/quillon.service var/lib/bastivo/config.xml; do
  test -f "$stage/$f" || { echo "missing $f"; exit 1; }
done
for d in logfiles/access logfiles/attack ssl auth; do
  test -d "$stage/var/lib/bastivo/$d" || { echo "missing directory var/lib/bastivo/$d"; exit 1; }
done
unit=$stage/usr/local/lib/systemd/system/quillon.service
grep -qx 'Description=Quillon Service' "$unit" || { echo "unit has the wrong Description"; exit 1; }
grep -qx 'ExecStart=/usr/local/sbin/bastivod --base-dir /var/lib/bastivo' "$unit" || { echo "unit ExecStart"; exit 1; }
grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' "$unit" || { echo "unit lacks the bind capability"; exit 1; }
if [ -f "$build/console/bastivo" ]; then
  for f in usr/local/bin/bastivo usr/local/share/applications/bastivo.desktop \
           usr/local/share/icons/hicolor/scalable/apps/bastivo.svg; do
    test -f "$stage/$f" || { echo "missing $f"; exit 1; }
  done
  launcher=$stage/usr/local/share/applications/bastivo.desktop
  grep -qx 'Type=Application' "$launcher" || { echo "launcher is no application entry"; exit 1; }
  grep -qx 'Name=Bastivo' "$launcher" || { echo "launcher Name"; exit 1; }
  grep -qx 'Exec=/usr/local/bin/bastivo' "$launcher" || { echo "launcher Exec"; exit 1; }
  grep -qx 'Icon=bastivo' "$launcher" || { echo "launcher Icon"; exit 1; }
  grep -q '<svg' "$stage/usr/local/share/icons/hicolor/scalable/apps/bastivo.svg" || { echo "icon is no SVG"; exit 1; }
fi
cmp -s "$stage/var/lib/bastivo/config.xml" "$stage/usr/local/share/bastivo/config.xml" ||
  { echo "the base directory's config.xml is not the default one"; exit 1; }

echo '<?xml version="1.0"?><site name="edited"/>' > "$stage/var/lib/bastivo/config.xml"
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
grep -q 'name="edited"' "$stage/var/lib/bastivo/config.xml" || { echo "install overwrote the edited config.xml"; exit 1; }
"$stage/usr/local/sbin/bastivod" --version >/dev/null
echo "install layout ok"
