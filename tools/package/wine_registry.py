"""Reading a Wine registry file (system.reg): the keys, each with its values, as the registry holds them.

Keys are compared without regard to case, as the registry does; each value is (type, data) with the data
decoded: str for REG_SZ, REG_EXPAND_SZ and the other types Wine writes as text, int for REG_DWORD, bytes for any other type.
"""

import re

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 1, 2, 3, 4

_section = re.compile(r'^\[(.*)\](?: \d+)?$')


def _unescape(text):
    """The text of a quoted registry string (the part between the quotes) without its escapes."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        i += 1
        e = text[i]
        if e == 'x':
            m = re.match(r'[0-9a-fA-F]{1,4}', text[i + 1:])
            out.append(chr(int(m.group(0), 16)))
            i += 1 + len(m.group(0))
            continue
        out.append({'n': '\n', 'r': '\r', 't': '\t', '0': '\0'}.get(e, e))
        i += 1
    return ''.join(out)


def _quoted_end(line, start):
    """Index of the quote that closes the string opening at line[start]."""
    i = start + 1
    while line[i] != '"':
        i += 2 if line[i] == '\\' else 1
    return i


def _value(data):
    if data.startswith('"'):
        return (REG_SZ, _unescape(data[1:_quoted_end(data, 0)]))
    m = re.match(r'str\(([0-9a-fA-F]+)\):"', data)
    if m:
        start = m.end() - 1
        return (int(m.group(1), 16), _unescape(data[start + 1:_quoted_end(data, start)]))
    if data.startswith('dword:'):
        return (REG_DWORD, int(data[6:], 16))
    m = re.match(r'hex(?:\(([0-9a-fA-F]+)\))?:(.*)$', data)
    if m:
        kind = int(m.group(1), 16) if m.group(1) else REG_BINARY
        digits = [d for d in m.group(2).split(',') if d]
        return (kind, bytes(int(d, 16) for d in digits))
    raise ValueError('unknown registry value form: ' + data[:40])


def read(path):
    """{key (lower case): (key as written, {value name (lower case): (name, (type, data))})}."""
    keys = {}
    current = None
    pending = ''
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        for raw in f:
            line = raw.rstrip('\n')
            if pending:
                line = pending + line.strip()
                pending = ''
            # A long hex value goes on over the next lines, each but the last ending in a backslash.
            if line.endswith('\\') and re.search(r'=hex(\([0-9a-fA-F]+\))?:', line):
                pending = line[:-1]
                continue
            m = _section.match(line)
            if m:
                name = _unescape(m.group(1))
                current = keys.setdefault(name.lower(), (name, {}))[1]
                continue
            if current is None or not line or line[0] in ';#':
                continue
            if line.startswith('@='):
                name, data = '', line[2:]
            elif line.startswith('"'):
                end = _quoted_end(line, 0)
                name, data = _unescape(line[1:end]), line[end + 2:]
            else:
                continue
            current[name.lower()] = (name, _value(data.lstrip()))
    return keys


def difference(before, after, strict=True):
    """What `after` holds that `before` does not: {key: (key name, {value: (name, value)})}, with keys
    that are new but empty kept (empty value map); values changed count as new. When strict, raises when
    something of `before` is gone, which no registration step may do (Wine itself drops some of its own
    keys at a prefix's first start, so a comparison with a fresh prefix is not strict)."""
    out = {}
    for key, (name, values) in after.items():
        old = before.get(key, (name, {}))[1]
        changed = {v: nv for v, nv in values.items() if v not in old or old[v][1] != nv[1]}
        if changed or key not in before:
            out[key] = (name, changed)
    for key, (name, values) in before.items() if strict else ():
        # Wine writes a key without values only while it has no subkeys: once one appears, the key is
        # still there but no longer written on its own.
        if key not in after and not any(k.startswith(key + '\\') for k in after):
            raise ValueError('key removed: ' + name)
        if key not in after:
            continue
        for v in values:
            if v not in after[key][1]:
                raise ValueError('value removed: %s \\ %s' % (name, values[v][0]))
    return out
