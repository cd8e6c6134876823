# step: what the state queries report for each kind of protected file, for folders, markers, removable-device containers and devices
st_c=$(unix_path 'C:\')/demo-states
st_q=$(unix_path 'Q:\')/demo-states
rm -rf "$st_c" "$st_q" && mkdir -p "$st_c/out" "$st_c/stick/Halvorn TAVU" "$st_q/keyed" "$st_q/out"
finance='{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}'
for i in $(seq 1 10); do printf 'Budget line %d: 300 320 340\r\n' "$i"; done >"$st_c/budget.txt"
cp "$st_c/budget.txt" "$st_q/budget.txt"
printf 'nothing special\r\n' >"$st_c/plain.txt"
printf 'Meeting notes\r\n' >"$st_q/notes.txt"
# The module only recognises key stores (by their UTF-16 header); this one holds no keys.
{ printf '\xff\xfe'; printf '<?xml version="1.0"?>\r\n<KeyStore>\r\n</KeyStore>\r\n' | iconv -f UTF-8 -t UTF-16LE; } >"$st_c/keys.xml"
printf 'KeyUid:%s\r\n\x1a' "$finance" >"$st_q/keyed/.hxkey"
printf 'KeyUid:%s\r\n\x1a' "$finance" >"$st_c/.hxkey"
printf 'disk' >"$st_c/stick/Halvorn TAVU/encrypted.dsk"

echo "--- a file of each kind, made by the product itself where it makes them"
qorlex encrypt 'Q:\demo-states\budget.txt' --key "$finance" >/dev/null
qorlex state 'Q:\demo-states\budget.txt'
qorlex state 'Q:\demo-states\budget.txt' --handle
qorlex attach 'C:\demo-states\budget.txt' 'C:\demo-states\out' --key "$finance" >/dev/null
qorlex state 'C:\demo-states\out\budget.vda'
echo 'demo pass phrase' | qorlex sfx 'Q:\demo-states\notes.txt' 'Q:\demo-states\out' --password-stdin >/dev/null
qorlex state 'Q:\demo-states\out\notes.exe'
qorlex state 'C:\demo-states\keys.xml'
qorlex state 'C:\demo-states\plain.txt'
qorlex state 'C:\demo-states\missing.txt'
qorlex driver 'Q:\demo-states\budget.txt'
echo "--- paths: a file not yet written in a folder whose marker names a key, and the removable-media container test"
qorlex path-state 'Q:\demo-states\keyed\not-yet-written.txt'
qorlex path-state 'C:\demo-states\not-yet-written.txt'
qorlex rm-state 'C:\demo-states\plain.txt'
echo "--- marker files: only the exact name .hxkey is read"
qorlex marker 'C:\demo-states\.hxkey'
qorlex marker 'C:\demo-states\.HXKEY'
echo "--- removable devices: a container without its image, then no container and the policy decides"
qorlex container-status 'C:\demo-states\stick' 'USBSTOR\Disk&Ven_Acme&Prod_Stick\0001'
qorlex container-status 'C:\demo-states' 'USBSTOR\Disk&Ven_Acme&Prod_Stick\0001'
qorlex device 'USBSTOR\Disk&Ven_Acme&Prod_Stick\0001'
qorlex device 'USBSTOR\Disk&Ven_Trusted&Prod_Stick\0002'
rm -rf "$st_c" "$st_q"
