# step: a file encrypted on the protected volume wrapped into an encrypted attachment (qorlex attach) and unpacked again (qorlex extract), encrypted again under its own key
attach_dir=$(unix_path 'Q:\')/demo-attach
rm -rf "$attach_dir" && mkdir -p "$attach_dir/mail" "$attach_dir/out"
for i in $(seq 1 40); do printf 'Quarterly figures, line %d: 1200 1350 1480\r\n' "$i"; done >"$attach_dir/figures.txt"
cp "$attach_dir/figures.txt" "$prefix/demo-figures.orig"
# On disk the file is under the Finance key; the attachment's session key is wrapped for the second key
# of the installed core store, which the receiver would hold.
qorlex encrypt 'Q:\demo-attach\figures.txt' --key '{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
qorlex attach 'Q:\demo-attach\figures.txt' 'Q:\demo-attach\mail' --key '{2F8E4D10-7A3B-4C5D-8E9F-A0B1C2D3E4F5}'
echo "the attachment's header (UTF-16 XML; each key's Secret is the 63-byte wrapped session key, 84 Base64"
echo "characters; the body is Base64 of the encrypted, compressed file, shortened here):"
iconv -f UTF-16 -t UTF-8 "$attach_dir/mail/figures.vda" | tr -d '\r' | sed -n '1,18p' |
  awk '{ if (length($0) > 130) print substr($0, 1, 100) "..."; else print }'
echo
qorlex state 'Q:\demo-attach\mail\figures.vda'
qorlex extract 'Q:\demo-attach\mail\figures.vda' 'Q:\demo-attach\out'
qorlex extract 'Q:\demo-attach\mail\figures.vda' 'Q:\demo-attach\out'
qorlex state 'Q:\demo-attach\out\figures.txt'
if cmp -s "$prefix/demo-figures.orig" "$attach_dir/out/figures.txt" && cmp -s "$prefix/demo-figures.orig" "$attach_dir/out/figures (1).txt"; then
  echo "both extracted files read as the original; the second got a numbered name"
else
  echo "the extracted file differs from the original"
fi
echo "a file that is no attachment:"
qorlex extract 'Q:\demo-attach\figures.txt' 'Q:\demo-attach\out'
rm -rf "$attach_dir" "$prefix/demo-figures.orig"
echo
