#!/bin/bash
# check_dll.sh DLL IMPORT-LIBRARY [OBJDUMP] [NM] [CXXFILT] - static checks of
# the built DLL:
#  - its export table holds exactly the C names below and the members of
#    ktDigestContainer, nothing else, and the version record pointer is
#    exported as data (its import library has no call thunk for it);
#  - it imports only from Windows system DLLs (the compiler's runtime is
#    linked in, so no libgcc, libstdc++ or libwinpthread DLL);
#  - its TLS directory entry is empty: with a TLS directory the loader calls
#    the DLL on every thread start and exit, whatever DisableThreadLibraryCalls
#    says;
#  - nothing of the library runs at load: the only constructor is that of
#    the statically linked compiler runtime (libgcc's frame registration; the
#    DLL's own nothrow operator new keeps libstdc++'s exception pool out);
#  - it carries a resource directory (the version resource, which a test
#    program reads back under Wine).
set -euo pipefail
dll=$1
implib=$2
objdump=${3:-i686-w64-mingw32-objdump}
nm=${4:-i686-w64-mingw32-nm}
cxxfilt=${5:-c++filt}
fail=0
report() { echo "FAIL: $*"; fail=1; }

headers=$("$objdump" -p "$dll")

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

expected_cxx=$(printf '%s\n' "${class_members[@]}" | sort -u)
actual_cxx=$( (grep '^_Z' <<<"$exports" || true) | "$cxxfilt" | sort -u)
missing=$(comm -23 <(echo "$expected_cxx") <(echo "$actual_cxx"))
extra=$(comm -13 <(echo "$expected_cxx") <(echo "$actual_cxx"))
[ -z "$missing" ] || report "class members missing: $missing"
[ -z "$extra" ] || report "unexpected C++ exports: $extra"
# In the import library a function has a thunk (T) beside its pointer (I);
# data has only the pointer. Symbols carry the i386 leading underscore.
implib_symbols=$("$nm" "$implib")
grep -q ' I __imp____ktbcrypt_version_info$' <<<"$implib_symbols" ||
  report "the import library has no __ktbcrypt_version_info"
! grep -q ' T ___ktbcrypt_version_info$' <<<"$implib_symbols" ||
  report "__ktbcrypt_version_info is exported as code, not as data"
grep -q ' T _ktMD5$' <<<"$implib_symbols" || report "the import library has no thunk for ktMD5"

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

# --- constructors ---------------------------------------------------------------------
# mingw's start-up code runs the list at __CTOR_LIST__: a -1 word, the
# constructors, a 0 word.
symbols=$("$nm" "$dll")
ctor_list=$(awk '$3 == "___CTOR_LIST__" { print $1 }' <<<"$symbols")
if [ -z "$ctor_list" ]; then
  report "no ___CTOR_LIST__ symbol (a stripped DLL?)"
else
  words=$("$objdump" -s --start-address=0x$ctor_list --stop-address=$((16#$ctor_list + 256)) "$dll" |
          awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; i++) if (length($i) == 8 && $i ~ /^[0-9a-f]+$/) print $i }')
  first=1
  for word in $words; do
    if [ $first -eq 1 ]; then
      [ "$word" = ffffffff ] || { report "unexpected start of the constructor list: $word"; break; }
      first=0; continue
    fi
    [ "$word" = 00000000 ] && break
    # The words are little-endian.
    addr=$(sed -E 's/(..)(..)(..)(..)/\4\3\2\1/' <<<"$word")
    names=$(awk -v a="$addr" '$1 == a { print $3 }' <<<"$symbols" | tr '\n' ' ')
    case " $names" in
      *" _register_frame_ctor "*) ;;                                  # libgcc
      *) report "a constructor runs at load: $addr ${names:-(no symbol)}" ;;
    esac
  done
fi

if [ $fail -eq 0 ]; then
  echo "DLL checks passed: $(wc -l <<<"$actual_c") C exports, $(wc -l <<<"$actual_cxx") class members," \
       "imports from:" $imports
fi
exit $fail
