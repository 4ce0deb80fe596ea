#!/bin/sh
# Packs the test bed's initramfs: busybox, the kernel's virtio modules, the
# board's drivers, the ARM board programs and test programs, the armhf C
# library, devsim's player and the bed's scripts and cases.
# usage: make-initramfs.sh OUT DEBIAN-ROOT RELEASE MODULE ARM-BUILD SYSROOT BED-DIR
set -eu
out=$1 root=$2 release=$3 module=$4 arm=$5 sysroot=$6 bed=$7

tree=$out.tree
rm -rf "$tree"
mkdir -p "$tree"/bin "$tree"/sbin "$tree"/lib/modules "$tree"/proc "$tree"/sys \
	"$tree"/dev "$tree"/tmp "$tree"/opt/board "$tree"/bed

cp "$root"/bin/busybox "$tree"/bin/busybox
# The init script links the other applets.
ln -s busybox "$tree"/bin/sh

kernel_modules=$root/lib/modules/$release/kernel
for m in drivers/virtio/virtio_mmio.ko drivers/char/virtio_console.ko; do
	cp "$kernel_modules/$m" "$tree"/lib/modules/
done
cp "$module" "$tree"/lib/modules/boarddrv.ko

cp -R "$arm"/bin "$arm"/lib "$tree"/opt/board/
mkdir "$tree"/opt/board/testbin
cp "$arm"/testbin/zonecheck "$arm"/testbin/sigprobe "$arm"/testbin/evtmon_backcar \
	"$tree"/opt/board/testbin/
for lib in ld-linux-armhf.so.3 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6; do
	[ -e "$sysroot/lib/$lib" ] && cp -L "$sysroot/lib/$lib" "$tree"/lib/
done

# devsim's player for the bed, played by devsim --kernel.
cp "$arm"/kernel/devsim-guest "$tree"/bed/devsim-guest
# Without its debugging sections: a smaller archive to unpack at each boot.
strip=$(basename "$sysroot")-strip
if command -v "$strip" >/dev/null; then "$strip" --strip-debug "$tree"/bed/devsim-guest; fi

cp "$bed"/init "$tree"/init
cp "$bed"/play "$bed"/lib.sh "$tree"/bed/
cp -R "$bed"/cases "$tree"/bed/cases
chmod 755 "$tree"/init "$tree"/bed/play

(cd "$tree" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -1 >"$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$tree"
