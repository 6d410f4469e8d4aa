#!/bin/bash
# check_dll.sh DLL IMPORT-LIBRARY MSVC-IMPORT-LIBRARY [DEF] [OBJDUMP] [NM] [CXXFILT]
# - static checks of the built DLL, 32- or 64-bit (the file's format says
# which):
#  - its export table holds exactly what the definition file DEF
#    (bcrypt/ktbcrypt.def) lists: the C names, undecorated; the members of
#    ktDigestContainer under MSVC's names of this architecture, each at the
#    same address as the GCC name it aliases; and under GCC's names (exported
#    by the class's dllexport), every one of them aliased; nothing else;
#  - the version record pointer (DATA in DEF) is exported as data: neither
#    import library has a call thunk for it, while both have one for each
#    function (GCC's ktbcrypt.dll.a, and ktbcrypt.lib for Microsoft's linker,
#    the class members there under their MSVC names);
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
msvc_implib=$3
def=${4:-$(dirname "$0")/../../bcrypt/ktbcrypt.def}
objdump=${5:-i686-w64-mingw32-objdump}
nm=${6:-i686-w64-mingw32-nm}
cxxfilt=${7:-c++filt}
fail=0
report() { echo "FAIL: $*"; fail=1; }

headers=$("$objdump" -p "$dll")
# C symbols carry a leading underscore on i386 and none on x86-64; a pointer
# (a word of the constructor list) is 4 or 8 bytes; the definition file tags
# each architecture's MSVC names.
case $("$objdump" -f "$dll") in
  *'file format pei-i386'*)   cprefix=_ ptr_bytes=4 arch=x86 ;;
  *'file format pei-x86-64'*) cprefix=  ptr_bytes=8 arch=x64 ;;
  *) report "$dll is neither a 32-bit nor a 64-bit x86 PE file"; exit 1 ;;
esac

# --- the definition file ------------------------------------------------------------
# C names: "    name" or "    name DATA"; MSVC names: "    MSVC = GCC  ; x86|x64".
def_entries=$(awk '/^EXPORTS/ { on = 1; next } on && $1 !~ /^;/ && NF { print }' "$def")
expected_c=$(awk '$2 != "=" { print $1 }' <<<"$def_entries" | sort)
data_names=$(awk '$2 == "DATA" { print $1 }' <<<"$def_entries")
aliases=$(awk -v a="$arch" '$2 == "=" && $NF == a { print $1, $3 }' <<<"$def_entries" | sort)
[ -n "$expected_c" ] && [ -n "$data_names" ] && [ -n "$aliases" ] ||
  report "$def lists no C names, no data or no $arch MSVC names"

# --- exports --------------------------------------------------------------------
# The name table, lines "[   n] name" after "[Ordinal/Name Pointer] Table",
# n being the name's slot in the address table, lines
# "[   n] +base[   o] rva Export RVA": pairs "name rva".
exports_rva=$(awk '/^Export Address Table -- / { eat = 1; next }
                   eat && /^\t\[ *[0-9]+\] \+base/ { gsub(/[][]/, " "); rva[$1] = $4; next }
                   eat { eat = 0 }
                   /\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                   on && /^\t\[ *[0-9]+\] / { n = $0; sub(/^\t\[ */, "", n); sub(/\].*/, "", n)
                                              print $3, rva[n]; next }
                   on { on = 0 }' <<<"$headers" | sort)
exports=$(awk '{ print $1 }' <<<"$exports_rva")
[ -n "$exports" ] || report "no export table in $dll"
rva_of() { awk -v n="$1" '$1 == n { print $2 }' <<<"$exports_rva"; }
actual_c=$(grep -v '^_Z\|^?' <<<"$exports" || true)
missing=$(comm -23 <(echo "$expected_c") <(echo "$actual_c"))
extra=$(comm -13 <(echo "$expected_c") <(echo "$actual_c"))
[ -z "$missing" ] || report "C exports missing:" $missing
[ -z "$extra" ] || report "unexpected C exports:" $extra

# Each MSVC name of this architecture is exported at the address of its GCC
# name; no other MSVC name is exported.
while read -r msvc gcc; do
  [ -n "$msvc" ] || continue
  at=$(rva_of "$msvc") target=$(rva_of "$gcc")
  if [ -z "$at" ]; then report "MSVC name missing: $msvc ($gcc)"
  elif [ -z "$target" ]; then report "GCC name missing: $gcc (aliased by $msvc)"
  elif [ "$at" != "$target" ]; then report "$msvc is at $at, not at $gcc ($target)"
  fi
done <<<"$aliases"
expected_msvc=$(awk '{ print $1 }' <<<"$aliases")
actual_msvc=$(grep '^?' <<<"$exports" || true)
extra=$(comm -13 <(echo "$expected_msvc") <(echo "$actual_msvc"))
[ -z "$extra" ] || report "unexpected MSVC-named exports:" $extra
# GCC's names: one alias target per member, the constructors and the
# destructor also as base-object versions (C2, D2) at the same address as
# the complete-object ones (C1, D1) that the aliases name.
aliased_gcc=$(awk '{ print $2 }' <<<"$aliases" | sort -u)
actual_gcc=$(grep '^_Z' <<<"$exports" || true)
for name in $actual_gcc; do
  case $name in
    *C2E*|*D2E*)
      complete=$(sed -E 's/C2E/C1E/; s/D2E/D1E/' <<<"$name")
      [ "$(rva_of "$name")" = "$(rva_of "$complete")" ] ||
        report "$name is not at the address of $complete" ;;
    *) grep -qxF "$name" <<<"$aliased_gcc" ||
         report "C++ export without an MSVC name: $name ($("$cxxfilt" "$name"))" ;;
  esac
done
actual_cxx=$(sort -u <<<"$actual_gcc" | "$cxxfilt" | sort -u)

# In the import libraries a function has a thunk (T) beside its pointer (I);
# data has only the pointer. llvm-nm reads both; ktbcrypt.lib holds the class
# members under their MSVC names.
implib_symbols=$("$nm" "$implib")
msvc_symbols=$(llvm-nm "$msvc_implib")
for name in $data_names; do
  for lib in implib msvc; do
    [ $lib = implib ] && syms=$implib_symbols file=$implib || syms=$msvc_symbols file=$msvc_implib
    grep -qE " [ID] __imp_${cprefix}${name}\$" <<<"$syms" || report "$file has no pointer for $name"
    ! grep -qE " T ${cprefix}${name}\$" <<<"$syms" || report "$file exports $name as code, not as data"
  done
done
for name in $(comm -23 <(echo "$expected_c") <(sort <<<"$data_names")); do
  grep -q " T ${cprefix}${name}\$" <<<"$implib_symbols" || report "$implib has no thunk for $name"
  grep -q " T ${cprefix}${name}\$" <<<"$msvc_symbols" || report "$msvc_implib has no thunk for $name"
done
for name in $expected_msvc; do
  grep -qF " T __imp_$name" <<<"$msvc_symbols" && grep -qF " T $name" <<<"$msvc_symbols" ||
    report "$msvc_implib lacks $name"
done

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
  echo "DLL checks passed: $(wc -l <<<"$actual_c") C exports, $(wc -l <<<"$actual_cxx") class members" \
       "under GCC's names, $(wc -l <<<"$actual_msvc") under MSVC's ($arch), each at its GCC name's address;" \
       "imports from:" $imports
fi
exit $fail
