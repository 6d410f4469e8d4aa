#!/bin/bash
# check_dll.sh DLL IMPORT-LIBRARY [OBJDUMP] [NM] [CXXFILT] - static checks of
# the built DLL, 32- or 64-bit (the file's format says which):
#  - its export table holds exactly the C names below (those of
#    bcrypt/ktbcrypt.def), undecorated, and the members of ktDigestContainer,
#    nothing else, and the version record pointer is exported as data (its
#    import library has no call thunk for it);
#  - it imports only from Windows system DLLs (the compiler's runtime is
#    linked in, so no libgcc, libstdc++ or libwinpthread DLL);
#  - its TLS directory entry is empty: with a TLS directory the loader calls
#    the DLL on every thread start and exit, whatever DisableThreadLibraryCalls
#    says;
#  - nothing of the library runs at load: the only constructor is that of
#    the statically linked compiler runtime (libgcc's frame registration; the
#    DLL's own nothrow operator new keeps libstdc++'s exception pool out);
#  - it carries a resource directory (the version resource, which a test
#    program reads back under Wine);
#  - the x86 fast paths are compiled in: its code holds the AES-NI and SHA
#    instructions (the GoogleTest suite shows under Wine that they are taken
#    and agree with the portable code, where the CPU has them).
set -euo pipefail
dll=$1
implib=$2
objdump=${3:-i686-w64-mingw32-objdump}
nm=${4:-i686-w64-mingw32-nm}
cxxfilt=${5:-c++filt}
fail=0
report() { echo "FAIL: $*"; fail=1; }

headers=$("$objdump" -p "$dll")
# C symbols carry a leading underscore on i386 and none on x86-64; a pointer
# (a word of the constructor list) is 4 or 8 bytes.
case $("$objdump" -f "$dll") in
  *'file format pei-i386'*)   cprefix=_ ptr_bytes=4 ;;
  *'file format pei-x86-64'*) cprefix=  ptr_bytes=8 ;;
  *) report "$dll is neither a 32-bit nor a 64-bit x86 PE file"; exit 1 ;;
esac

c_exports=(
  ktMD5Init ktMD5Update ktMD5Final ktMD5Pad ktMD5 ktMD5StateSize ktMD5State
  ktSHA1Init ktSHA1Update ktSHA1Final ktSHA1Pad ktSHA1Pad_new ktSHA1 ktSHA1StateSize ktSHA1State
  ktMD4Init ktMD4Update ktMD4Final ktMD4Pad ktMD4 ktMD4StateSize
  ktmd_get_name kt_md_hashbuf kt_md_keyed_hash kt_md_hmac dllsafe_hash_output_len
  ktNewDigest ktDeleteDigest ktDigestInit ktDigestUpdate ktDigestPad ktDigestEnd ktDigestHash
  ktDigestAlgorithm ktDigestDigestSize ktDigestBlockSize
  ktSHA1Test ktSHA1HmacTest
  bcrypt_get_ip_from_name
  ktdes_prockey_size ktdes_prockey ktdes_ecb_encrypt ktdes_ecb_decrypt ktdes_cbc_encrypt
  ktdes_cbc_decrypt ktdes_keyweak
  kt3des_prockey_size kt3des_prockey kt3des_ecb_encrypt kt3des_ecb_decrypt kt3des_cbc_encrypt
  kt3des_cbc_decrypt kt3des_keyweak
  ktDESTest kt3DESTest
  rijndael_key_size rijndael_set_key rijndael_cbc_encrypt rijndael_cbc_decrypt
  rijndael128_key_size rijndael128_set_key rijndael128_cbc_encrypt rijndael128_cbc_decrypt
  ktAESTest
  kttwofish_prockey_size kttwofish_prockey kttwofish_block_encrypt kttwofish_block_decrypt
  kttwofish_cbc_encrypt kttwofish_cbc_decrypt
  ktcast_prockey_size ktcast_prockey ktcast_cbc_encrypt ktcast_cbc_decrypt
  ktrc2_prockey_size ktrc2_keyschedule ktrc2_cbc_encrypt ktrc2_cbc_decrypt
  ktrc4_prockey_size ktrc4_prepare_key kt_rc4 ktrc4_fast_forward
  jxz1_init jxz1_load_keys jxz1_genblocks
  IsFIPS140 fips_reboot
  __ktbcrypt_version_info
)
# The class members as GCC demangles them; the constructors come as complete
# and base object versions, which demangle alike.
class_members=(
  'ktDigestContainer::ktDigestContainer(jx_md_type)'
  'ktDigestContainer::ktDigestContainer(ktDigestContainer const&)'
  'ktDigestContainer::~ktDigestContainer()'
  'ktDigestContainer::operator=(ktDigestContainer const&)'
  'ktDigestContainer::Init()'
  'ktDigestContainer::Update(void const*, unsigned int)'
  'ktDigestContainer::End(void*)'
  'ktDigestContainer::Hash(void const*, unsigned int, void*)'
  'ktDigestContainer::Pad()'
  'ktDigestContainer::Algorithm() const'
  'ktDigestContainer::DigestSize() const'
  'ktDigestContainer::BlockSize() const'
  'ktDigestContainer::OK() const'
)

# --- exports --------------------------------------------------------------------
# The name table: lines "[   n] name" after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
               on && /^\t\[ *[0-9]+\] / { print $3; next }
               on { on = 0 }' <<<"$headers" | sort)
[ -n "$exports" ] || report "no export table in $dll"
expected_c=$(printf '%s\n' "${c_exports[@]}" | sort)
actual_c=$(grep -v '^_Z' <<<"$exports" || true)
missing=$(comm -23 <(echo "$expected_c") <(echo "$actual_c"))
extra=$(comm -13 <(echo "$expected_c") <(echo "$actual_c"))
[ -z "$missing" ] || report "C exports missing:" $missing
[ -z "$extra" ] || report "unexpected C exports:" $extra
# The definition file that the DLL was linked with names the same list.
def=$(dirname "$0")/../../bcrypt/ktbcrypt.def
def_names=$(awk '/^EXPORTS/ { on = 1; next } on && $1 !~ /^;/ && NF { print $1 }' "$def" | sort)
[ "$def_names" = "$expected_c" ] || report "the list here and $def differ:" \
  $(comm -3 <(echo "$expected_c") <(echo "$def_names"))

expected_cxx=$(printf '%s\n' "${class_members[@]}" | sort -u)
actual_cxx=$( (grep '^_Z' <<<"$exports" || true) | "$cxxfilt" | sort -u)
missing=$(comm -23 <(echo "$expected_cxx") <(echo "$actual_cxx"))
extra=$(comm -13 <(echo "$expected_cxx") <(echo "$actual_cxx"))
[ -z "$missing" ] || report "class members missing: $missing"
[ -z "$extra" ] || report "unexpected C++ exports: $extra"
# In the import library a function has a thunk (T) beside its pointer (I);
# data has only the pointer.
implib_symbols=$("$nm" "$implib")
grep -q " I __imp_${cprefix}__ktbcrypt_version_info\$" <<<"$implib_symbols" ||
  report "the import library has no __ktbcrypt_version_info"
! grep -q " T ${cprefix}__ktbcrypt_version_info\$" <<<"$implib_symbols" ||
  report "__ktbcrypt_version_info is exported as code, not as data"
grep -q " T ${cprefix}ktMD5\$" <<<"$implib_symbols" || report "the import library has no thunk for ktMD5"

# --- imports ----------------------------------------------------------------------
system_dlls=' kernel32.dll msvcrt.dll advapi32.dll user32.dll ntdll.dll bcrypt.dll crypt32.dll ws2_32.dll '
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers")
[ -n "$imports" ] || report "no import table in $dll"
for name in $imports; do
  lower=$(tr 'A-Z' 'a-z' <<<"$name")
  [[ $system_dlls == *" $lower "* ]] || report "imports from $name, which is not a Windows system DLL"
done

# --- TLS and resources ---------------------------------------------------------------
tls=$(grep 'Thread Storage Directory' <<<"$headers" || true)
[ -n "$tls" ] || report "no TLS directory entry line in the headers"
read -r _ _ tls_rva tls_size _ <<<"$tls"
[ "$((16#${tls_rva:-1}))" -eq 0 ] && [ "$((16#${tls_size:-1}))" -eq 0 ] ||
  report "the DLL has a TLS directory ($tls)"
rsrc=$(grep 'Resource Directory' <<<"$headers" || true)
read -r _ _ rsrc_rva rsrc_size _ <<<"$rsrc"
[ "$((16#${rsrc_size:-0}))" -gt 0 ] || report "the DLL has no resources"

# --- fast paths ---------------------------------------------------------------------
code=$("$objdump" -d --no-show-raw-insn "$dll" | awk '{ print $2 }' | sort -u)
for insn in aesenc aesenclast aesdec aesdeclast sha1rnds4 sha1msg1; do
  grep -qx "$insn" <<<"$code" || report "no $insn instruction in the DLL: a fast path is missing"
done

# --- constructors ---------------------------------------------------------------------
# mingw's start-up code runs the list at __CTOR_LIST__: a word of all ones,
# the constructors, a zero word.
symbols=$("$nm" "$dll")
ctor_list=$(awk -v n="${cprefix}__CTOR_LIST__" '$3 == n { print $1 }' <<<"$symbols")
if [ -z "$ctor_list" ]; then
  report "no __CTOR_LIST__ symbol (a stripped DLL?)"
else
  # The list's bytes as one hex string, then cut into little-endian words.
  bytes=$("$objdump" -s --start-address=0x$ctor_list --stop-address=$((16#$ctor_list + 256)) "$dll" |
          awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; i++) if ($i ~ /^[0-9a-f]+$/ && length($i) % 2 == 0) printf "%s", $i }')
  digits=$((ptr_bytes * 2))
  ones=$(printf 'f%.0s' $(seq "$digits")) zero=$(printf '0%.0s' $(seq "$digits"))
  first=1
  for ((at = 0; at + digits <= ${#bytes}; at += digits)); do
    word=${bytes:at:digits}
    if [ $first -eq 1 ]; then
      [ "$word" = "$ones" ] || { report "unexpected start of the constructor list: $word"; break; }
      first=0; continue
    fi
    [ "$word" = "$zero" ] && break
    addr=$(sed -E 's/(..)/\1 /g' <<<"$word" | awk '{ for (i = NF; i > 0; i--) printf "%s", $i }')
    names=$(awk -v a="$addr" '$1 == a { print $3 }' <<<"$symbols" | tr '\n' ' ')
    case " $names" in
      *" ${cprefix}register_frame_ctor "*) ;;                          # libgcc
      *) report "a constructor runs at load: $addr ${names:-(no symbol)}" ;;
    esac
  done
fi

if [ $fail -eq 0 ]; then
  echo "DLL checks passed: $(wc -l <<<"$actual_c") C exports, $(wc -l <<<"$actual_cxx") class members," \
       "imports from:" $imports
fi
exit $fail
