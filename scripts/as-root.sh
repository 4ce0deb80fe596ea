# Sourced by the setup scripts: `$sudo COMMAND...` runs COMMAND as root, as it
# is when we are root, else through sudo. Without sudo, it names COMMAND and
# what to do instead, and ends the script with status 1.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=sudo
  else
    sudo=no_root
  fi
fi

no_root() {
  {
    echo "setup: this needs root, and sudo is not installed:"
    echo "  $*"
    echo "setup: run scripts/setup.sh as root (su -c scripts/setup.sh), or install sudo"
    echo "  (as root: apt-get install sudo; adduser $(id -un) sudo; then log in again),"
    echo "  or have root run the command above; then run scripts/build.sh or scripts/setup.sh again."
  } >&2
  exit 1
}
