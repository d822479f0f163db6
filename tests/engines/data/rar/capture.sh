#!/bin/sh
# Remakes the captured outputs of lsar and unrar that the parser tests of the
# unar and rar engines read. Run from anywhere; needs rar, unrar, lsar, 7zz
# and python3. The archives are made in a temporary folder and thrown away;
# names are relative so that no path of this machine ends up in a capture.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$(cd "$here/../../../../shared/fixtures/libarchive" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$work"

# One archive with every kind of entry the listings describe.
mkdir -p src/dir
printf 'hello\n' > "src/a b.txt"
printf 'x\n' > "src/-lead [1].txt"
printf 'y\n' > "src/sp "
printf 'z\n' > "src/dir/ünï.txt"
ln -s "../a b.txt" src/dir/link
ln src/dir/ünï.txt src/dir/hard.txt
find src -exec touch -h -d '2024-03-05 06:07:08' {} +
(cd src && rar a -idq -ol -oh ../kinds.rar -- ./*)
mkdir -p sec && printf 'secret\n' > sec/locked.txt && touch -d '2024-03-05 06:07:08' sec/locked.txt
(cd sec && printf 'pw\npw\n' | rar a -idq -p ../kinds.rar -- ./locked.txt)

unrar lt -c- -scf kinds.rar > "$here/rar/kinds.out"
lsar -j kinds.rar > "$here/unar/kinds.json"

# A RAR 4 archive with ctime and atime lines, RAR 5 hard and symbolic links,
# encrypted data, from the libarchive test suite.
cp "$fixtures/test_read_format_rar.rar" rar4.rar
unrar lt -c- -scf rar4.rar > "$here/rar/rar4.out"
cp "$fixtures/test_read_format_rar5_encrypted.rar" encrypted.rar
unrar lt -c- -scf encrypted.rar > "$here/rar/encrypted.out"

# Not a RAR archive: unrar exits 0.
printf 'not an archive\n' > notes.txt
unrar lt -c- -scf -p- notes.txt > "$here/rar/not-rar.out" 2> "$here/rar/not-rar.err" || true

# Encrypted names, no password: status 11 (RAR 5) and 3 (RAR 4).
printf 'pw\npw\n' | (cd src && rar a -idq -hp ../hidden.rar -- "./a b.txt")
unrar lt -c- -scf -p- hidden.rar > "$here/rar/hidden-no-password.out" 2> "$here/rar/hidden-no-password.err" || true
printf 'wrong\n' | unrar lt -c- -scf -p hidden.rar > "$here/rar/hidden-wrong-password.out" \
  2> "$here/rar/hidden-wrong-password.err" || true
cp "$fixtures/test_read_format_rar4_encrypted_filenames.rar" hidden4.rar
unrar lt -c- -scf -p- hidden4.rar > "$here/rar/hidden4-no-password.out" 2> "$here/rar/hidden4-no-password.err" || true

# lsar: header-encrypted without a password (truncated JSON, status 2), a
# wrong password (lsarError 9), a file that is no archive (status 1), a
# WinZip-AES ZIP.
lsar -j hidden.rar > "$here/unar/hidden-no-password.json" 2> "$here/unar/hidden-no-password.err" || true
7zz a -mhe=on -ppw hidden.7z src > /dev/null
lsar -j -p wrong hidden.7z > "$here/unar/hidden-wrong-password.json" 2> "$here/unar/hidden-wrong-password.err" || true
lsar -j notes.txt > "$here/unar/not-archive.json" 2> "$here/unar/not-archive.err" || true
cp "$fixtures/test_read_format_zip_winzip_aes256.zip" aes.zip
lsar -j aes.zip > "$here/unar/aes.json"

# Two archives whose names end in numbers: lsar reads the second as a
# volume of a set that begins with the first.
(cd src && rar a -idq ../set1.rar -- "./a b.txt" && rar a -idq ../set2.rar -- ./sp\ )
lsar -j set2.rar > "$here/unar/set2.json"

# Control bytes in names and comments, which lsar writes inside strings; the
# NUL bytes that it has been seen to write raw are put back raw here.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile('ctl.zip', 'w') as z:
    z.comment = b'com\x00ment'
    info = zipfile.ZipInfo('tab\tname.txt'); info.comment = b'x\x00y'
    z.writestr(info, b'hi')
    z.writestr('plain.txt', b'ho')
PY
lsar -j ctl.zip | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().replace(b"\\u0000", b"\0").replace(b"\\t", b"\t"))' > "$here/unar/raw-control-bytes.json"
