#!/usr/bin/env python3
"""Fails when the SSE2 set of the built kernlib can execute an instruction
that an SSE2-only x86-64 processor lacks.

Disassembles the linked library, takes every function of the SSE2 set
(namespace kernlib::sse2 and the _x64_sse2 initialisers) and everything it
calls or jumps to, directly or through other functions, and reports every
instruction among them that is not on the allow-list below (the x86-64 base
set with x87, MMX, SSE and SSE2), and every VEX or EVEX encoding: whether
the compiler emitted it in an SSE2 source or the linker took an inline
function's copy from the AVX2 build. It also reports every call into
libgcc's table-driven bit counts, which a population count becomes without
POPCNT: the set counts bits with its own branch-free PopCount64.
"""

import argparse
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(.*)$")
TARGET = re.compile(r"<([^>+]+)(?:\+0x[0-9a-f]+)?>")
# Legacy prefixes that may precede a VEX prefix (segment and address size).
PREFIXES = {"26", "2e", "36", "3e", "64", "65", "67"}
# Prefixes objdump prints as words of their own before the mnemonic.
PREFIX_WORDS = re.compile(r"^(lock|rep|repz|repe|repnz|repne|data16|addr32|cs|ds|es|ss|fs|gs|"
                          r"notrack|bnd|rex(\.[WRXB]+)?)$")

CONDITIONS = r"(o|no|b|nb|c|nc|ae|nae|e|z|ne|nz|be|nbe|a|na|s|ns|p|np|pe|po|l|nl|ge|nge|le|nle|g|ng)"
FAMILIES = [
    re.compile(rf"(j|set|cmov){CONDITIONS}"),
    re.compile(r"cmp(eq|lt|le|unord|neq|nlt|nle|ord)(ps|ss|pd|sd)"),
    # x87, all of it older than SSE2 except fisttp (SSE3).
    re.compile(r"f(?!isttp)[a-z0-9]+"),
]
ALLOWED = set("""
    mov movabs movzx movsx movsxd lea push pop xchg xadd cmpxchg cmpxchg8b
    add adc sub sbb and or xor not neg inc dec mul imul div idiv cmp test
    shl shr sar sal rol ror rcl rcr shld shrd bt bts btr btc bsf bsr bswap
    cbw cwde cdqe cwd cdq cqo call jmp jrcxz jecxz loop ret leave enter nop
    int3 ud2 cld std clc stc cmc movs stos lods scas cmps cpuid rdtsc
    pause lfence mfence sfence clflush prefetcht0 prefetcht1 prefetcht2 prefetchnta
    emms movd movq movnti
    paddb paddw paddd paddq paddsb paddsw paddusb paddusw
    psubb psubw psubd psubq psubsb psubsw psubusb psubusw
    pmaddwd pmulhw pmullw pmulhuw pmuludq pavgb pavgw psadbw
    pmaxsw pmaxub pminsw pminub pcmpeqb pcmpeqw pcmpeqd pcmpgtb pcmpgtw pcmpgtd
    pand pandn por pxor psllw pslld psllq psrlw psrld psrlq psraw psrad pslldq psrldq
    packsswb packssdw packuswb punpckhbw punpckhwd punpckhdq punpckhqdq
    punpcklbw punpcklwd punpckldq punpcklqdq pshufd pshufhw pshuflw pshufw
    pextrw pinsrw pmovmskb maskmovq maskmovdqu movntq movntdq movntps movntpd
    movdqa movdqu movq2dq movdq2q
    movaps movups movss movlps movhps movlhps movhlps movmskps
    movapd movupd movsd movlpd movhpd movmskpd
    addps addss addpd addsd subps subss subpd subsd mulps mulss mulpd mulsd
    divps divss divpd divsd sqrtps sqrtss sqrtpd sqrtsd rcpps rcpss rsqrtps rsqrtss
    maxps maxss maxpd maxsd minps minss minpd minsd cmpps cmpss cmppd cmpsd
    andps andnps orps xorps andpd andnpd orpd xorpd
    shufps shufpd unpckhps unpcklps unpckhpd unpcklpd comiss ucomiss comisd ucomisd
    cvtsi2ss cvtss2si cvttss2si cvtpi2ps cvtps2pi cvttps2pi cvtsi2sd cvtsd2si cvttsd2si
    cvtdq2pd cvtdq2ps cvtpd2dq cvtpd2pi cvtpd2ps cvtpi2pd cvtps2dq cvtps2pd
    cvtsd2ss cvtss2sd cvttpd2dq cvttpd2pi cvttps2dq ldmxcsr stmxcsr
    tzcnt
""".split())
# tzcnt is allowed because GCC writes `rep bsf` for a count of trailing zeros
# whose zero input is undefined; a processor without BMI runs it as bsf, with
# the same result.


LIBGCC_BIT_COUNTS = {"__popcountsi2", "__popcountdi2", "__popcountti2"}


def is_sse2_root(name):
    return "kernlib4sse2" in name or name.endswith("_x64_sse2")


def is_vex(raw_bytes):
    code = raw_bytes.split()
    while code and code[0] in PREFIXES:
        code = code[1:]
    return bool(code) and code[0] in ("c4", "c5", "62")


def mnemonic_of(text):
    words = text.split()
    while words and PREFIX_WORDS.match(words[0]):
        words = words[1:]
    return words[0] if words else ""


def is_allowed(mnemonic):
    return mnemonic in ALLOWED or any(f.fullmatch(mnemonic) for f in FAMILIES)


def parse(text):
    functions, current = {}, None
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = functions.setdefault(m.group(1), {"outside": [], "targets": set()})
            continue
        m = INSTRUCTION.match(line)
        if not m or current is None or not m.group(3):
            continue
        raw, instruction = m.group(2), m.group(3).strip()
        mnemonic = mnemonic_of(instruction)
        if is_vex(raw) or not is_allowed(mnemonic):
            current["outside"].append(f"{m.group(1)}: {instruction}")
        if mnemonic in ("call", "jmp") or (mnemonic.startswith("j") and "<" in instruction):
            for target in TARGET.findall(instruction):
                # A call through the shared object's PLT reaches the function
                # itself when the library defines it.
                current["targets"].add(target.removesuffix("@plt"))
    return functions


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("library")
    args = parser.parse_args()
    text = subprocess.run([args.objdump, "-d", "-w", "-M", "intel", args.library], check=True,
                          capture_output=True, text=True).stdout
    functions = parse(text)
    roots = [name for name in functions if is_sse2_root(name)]
    if not roots:
        print("check_sse2_set: no function of the SSE2 set found (symbols stripped?)", file=sys.stderr)
        return 1
    seen, pending, problems, bit_counts = set(), list(roots), [], []
    while pending:
        name = pending.pop()
        if name in seen or name not in functions:
            continue
        seen.add(name)
        for instruction in functions[name]["outside"]:
            problems.append(f"{name}: {instruction}")
        for target in functions[name]["targets"]:
            if target in LIBGCC_BIT_COUNTS:
                bit_counts.append(f"{name}: calls {target}")
        pending.extend(functions[name]["targets"])
    for problem in sorted(problems):
        print(f"check_sse2_set: instruction outside SSE2 reachable from the SSE2 set in {problem}",
              file=sys.stderr)
    for call in sorted(bit_counts):
        print(f"check_sse2_set: libgcc bit count reachable from the SSE2 set in {call}", file=sys.stderr)
    print(f"check_sse2_set: {len(seen)} functions reachable from {len(roots)} SSE2 functions, "
          f"{len(problems)} instructions outside SSE2, {len(bit_counts)} calls of libgcc bit counts")
    return 1 if problems or bit_counts else 0


if __name__ == "__main__":
    sys.exit(main())
