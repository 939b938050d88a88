#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/seeds/<target>: valid texts of every form,
with the parameter bytes that the targets read after a text's NUL (see
fuzz_input.h). Run it again after changing a seed below; libFuzzer itself
never writes into these folders."""
import base64
import datetime
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')


def serial(y, m, d):  # days since 0001-01-01
    return datetime.date(y, m, d).toordinal() - 1


def hund(h, mi, s=0, c=0):  # hundredths since midnight
    return ((h * 60 + mi) * 60 + s) * 100 + c


def u32(v):
    return struct.pack('>I', v & 0xffffffff)


def u64(v):
    return struct.pack('>Q', v & 0xffffffffffffffff)


def ref(y, m, d, h, mi, s=0, c=0):
    return u32(serial(y, m, d)) + u32(hund(h, mi, s, c))


def write(target, name, data):
    os.makedirs(os.path.join(ROOT, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(ROOT, target, name), 'wb') as f:
        f.write(data)


# trigger_text: text NUL reference, then a typed setter (choice, time, date,
# three values; a value below 0x80 is one byte, else 0x80 and eight bytes).
def small(v):
    return bytes([v]) if v < 0x80 else b'\x80' + u64(v)


def typed(setter, t, date, a=0, b=0, c=0):
    return bytes([setter]) + u32(t) + u32(date) + small(a) + small(b) + small(c)


def general(trigger_class):  # the setter byte of the general setter
    return 7 * (trigger_class + 8) + 6


T = [
 ('once','ONCE 10:00:00 2024-03-05', ref(2024,3,5,9,0), typed(0,hund(10,0),serial(2024,3,5))),
 ('daily','DAILY 23:59:59.99', ref(2023,12,31,23,59,59,99), typed(1,hund(23,59,59,99),0)),
 ('daily-tab','DAILY\t7:15', ref(2024,2,28,8,0), typed(1,hund(7,15),0)),
 ('weekly','WEEKLY 10:00:00 MON FRI', ref(2024,3,4,11,0), typed(2,hund(10,0),0,0x22)),
 ('weekly-mixed-case','weekly 09:30 mon xyz Fri', ref(2024,3,4,9,30), typed(2,hund(9,30),0,0x7f)),
 ('weekly-empty','WEEKLY 10:00:00', ref(2024,3,4,10,0), typed(2,hund(10,0),0,0x180)),
 ('monthly-day','MONTHLY 10:00:00 15', ref(2024,3,15,10,0), typed(3,hund(10,0),0,15)),
 ('monthly-31','MONTHLY 10:00:00 31', ref(2024,1,31,11,0), typed(3,hund(10,0),0,31)),
 ('monthly-big-day','MONTHLY 10:00:00 2147483647', ref(2024,2,29,10,0), typed(3,hund(10,0),0,40)),
 ('monthly-nth','MONTHLY 10:00:00 SECOND WED', ref(2024,5,8,10,0), typed(4,hund(10,0),0,2,0x08)),
 ('monthly-last-weekday','MONTHLY 10:00:00 LAST SUN SAT', ref(2024,3,31,10,0), typed(4,hund(10,0),0,5,0x41)),
 ('monthly-fourth','MONTHLY 10:00:00 FOURTH FRI', ref(2024,2,23,10,0), typed(4,hund(10,0),0,7,0x60)),
 ('monthly-lastday','MONTHLY 10:00:00 LASTDAY', ref(2024,2,29,10,0), typed(5,hund(10,0),0)),
 ('monthly-lastday-lower','monthly 00:00 lastday', ref(9998,12,31,23,59,59,99), typed(3,0,0,50)),
 ('monthly-no-weekday','MONTHLY 10:00:00 FIRST', ref(2024,1,1,0,0), typed(4,hund(10,0),0,0,0)),
 ('monthly-zero','MONTHLY 10:00:00 0', ref(2024,1,1,0,0), typed(3,hund(10,0),0,0)),
 ('monthly-no-form','MONTHLY 10:00:00', ref(1,1,1,0,0), typed(general(4),hund(10,0),serial(1,1,1),0,3,0x10)),
 ('unknown-keyword','YEARLY 10:00:00', ref(2024,1,1,0,0), typed(general(7),hund(10,0),serial(2024,1,1),50)),
 ('empty','', ref(2024,1,1,0,0), typed(general(0),0,0)),
]
for name, text, r, t in T:
    write('trigger_text',name,text.encode()+b'\0'+r+t)


# relationship_text: text NUL two numbers for the typed Set.
R = [('two-names','Alpha <1-6> Beta'),('one-name','Alpha'),('zero-number','A <12-0> B'),
   ('wide-spacing','A  <2-3>  B'),('no-close','A <2-3'),('opens-with-space',' <1-2> B'),
   ('opens-with-marker','<1-2> B'),('markers-in-second','A <2-3> B-C>D'),('dash-in-first','A-B'),
   ('big-numbers','X <18446744073709551615-4294967295> Y'),('empty','')]
for i, (name, text) in enumerate(R):
    write('relationship_text',name,text.encode()+b'\0'+u64(i*7+1)+u64(2**64-1-i))


# device_text: the text alone.
D = [('path','ospath:/home/user/data|4294967295|extra'),('path-colon','ospath:/a:b|7|x'),
   ('path-only','ospath:C:\\data'),('path-no-extra','ospathfs:/x|12'),('device','device:3|tape0|label'),
   ('device-empty-extra','device2:0|loc||'),('device-none','deviceX:4294967295|l|e'),
   ('device-short','device:1|loc'),('other-kind','other:abc'),('no-kind',':'),('empty','')]
for name, text in D:
    write('device_text',name,text)


# base_text: the first byte picks the reader (and the radix or the delimiters).
B = [('date-leap',b'\x00'+b'2024-02-29'),('date-last',b'\x00'+b'9999-12-31'),('date-first',b'\x00'+b'0001-01-01'),
   ('date-not-leap',b'\x00'+b'2023-02-29'),
   ('date-numbers',b'\x01'+u32(2024)+bytes([2,29])+u32(365)+u32(12)),
   ('date-numbers-end',b'\x01'+u32(9999)+bytes([12,31])+u32(0xffffffff)+u32(1)),
   ('time-short',b'\x02'+b'9:05'),('time-minutes',b'\x02'+b'10:00'),('time-seconds',b'\x02'+b'23:59:59'),
   ('time-hundredths',b'\x02'+b'12:34:56.78'),('time-bad-hour',b'\x02'+b'24:00'),
   ('int-decimal',bytes([53])+b'  -123'),('int-hex',bytes([83])+b'0x1F'),
   ('int-max-unsigned',bytes([53])+b'18446744073709551615'),('int-min-long',bytes([53])+b'-9223372036854775808'),
   ('int-binary',bytes([13])+b'101'),('int-radix-36',bytes([183])+b'zz'),
   ('token-blanks',bytes([4])+b'\x00'+b'  DAILY \t 10:00 x '),
   ('token-bars',bytes([9])+b'\x01|'+b'ospath:/a|1||x'),
   ('token-two-delimiters',bytes([9])+b'\x02:|'+b'a:b|c:'),
]
for name, data in B:
    write('base_text',name,data)


# password: a stored text or a password.
P = [('empty',''),('password','secret'),('prefix-only','PW1:'),
   ('shortest-sealed','PW1:'+base64.b64encode(bytes(28)).decode()),('not-base64','PW1:not base64!'),
   ('sealed-like','PW1:'+base64.b64encode(bytes(range(40))).decode())]
for name, text in P:
    write('password',name,text)


# profile_ops: operations, each an operation byte, a context slot (0 the
# first context, 4 one that was never given out) and its arguments, which
# index the name and value tables of profile_ops_fuzzer.cpp.
OPS = {name: i for i, name in enumerate(
    'put get putlong getlong getushort getbool exists first next putfirst putnext '
    'firstvalue nextvalue delete rename delkey lock unlock flush context listall '
    'listvalues'.split())}
LEVEL = {name: i for i, name in enumerate(
    ['Session', 'SESSION', 'session', 'Schedule', 'When', 'A', 'a', 'B', '1', '10', '', 'x y'])}
KEY = {name: i for i, name in enumerate(['k', 'K', 'Device', 'device', '', 'a b', 'Report Flags'])}
VALUE = {name: i for i, name in enumerate(
    ['', '0', '1', '-1', '10', 'ff', 'FF', '0x10', '-0', '65535', '65536', '-', 'abc', ' 5', '5 ',
     '+7', '9223372036854775807', '-9223372036854775808', '9223372036854775808',
     '7fffffffffffffff', 'ffffffffffffffff'])}
RADIX = {10: 0, 16: 1, 8: 4, 0: 5, 2: 6, 36: 7}


def section(*levels):
    return bytes([len(levels) - 1] + [LEVEL[level] for level in levels])


def op(name, ctx=0, *args):
    out = bytes([OPS[name], ctx])
    for a in args:
        out += a
    return out


def key(k):
    return bytes([KEY[k]])


def value(v):
    return bytes([VALUE[v]])


def radix(r):
    return bytes([RADIX[r]])


def number(n):
    return bytes([n + 0x40])


def top():
    return b'\x00'


def slot(i):
    return bytes([i])


S = ('Session', 'A')
W = ('Schedule', '1', 'When')
PO = {
    'session-save': op('lock', 0, section(*S)) + op('put', 0, section(*S), key('Device'), value('abc')) +
    op('putlong', 0, section(*S), key('Report Flags'), number(16), radix(16)) +
    op('putfirst', 0, section('Session', 'A', 'When'), value('10')) + op('flush') +
    op('unlock', 0, section(*S)) + op('listall', 0, top()) + op('getlong', 0, section(*S),
    key('Report Flags'), radix(16)) + op('getbool', 0, section(*S), key('Device')) +
    op('getushort', 0, section('SESSION', 'a'), key('Report Flags'), radix(10)),
    'schedule-lists': op('putfirst', 0, section(*W), value('abc')) + op('putnext', 0, section(*W), value('')) +
    op('putnext', 0, section(*W), value('FF')) + op('listvalues', 0, section(*W)) +
    op('first', 0, b'\x01' + section('Schedule'), slot(0)) + op('next', 0, slot(0)) + op('next', 0, slot(0)) +
    op('firstvalue', 0, section(*W), slot(1)) + op('nextvalue', 0, slot(1)) + op('next', 0, slot(1)) +
    op('nextvalue', 0, slot(4)),
    'rename-delete': op('put', 0, section('A', 'B'), key('k'), value('1')) +
    op('put', 0, section('a', 'x y'), key('K'), value('0')) + op('rename', 0, section('A'), section('B')) +
    op('rename', 0, section('B'), section('Session', '10')) + op('listall', 0, b'\x01' + section('Session')) +
    op('rename', 0, section('Session'), section('session', 'A')) + op('delkey', 0, section('Session', '10', 'B'), key('K')) +
    op('delete', 0, section('session')) + op('exists', 0, section('Session', '10')) + op('listall', 0, top()),
    'locks-and-contexts': op('context') + op('lock', 0, section('A')) + op('lock', 1, section('a')) +
    op('unlock', 1, section('A')) + op('unlock', 0, section('a')) + op('lock', 1, section('A', 'B')) +
    op('lock', 4, section('A')) + op('get', 4, section('A'), key('k')) + op('flush'),
    'numbers': b''.join(op('put', 0, section('A'), key('k'), value(v)) + op('getlong', 0, section('A'), key('k'), radix(10)) +
                        op('getlong', 0, section('A'), key('k'), radix(16)) + op('getushort', 0, section('A'), key('K'), radix(16)) +
                        op('getbool', 0, section('a'), key('k'))
                        for v in ['0x10', '-0', '65536', ' 5', '+7', '9223372036854775808', 'ffffffffffffffff']) +
    op('putlong', 0, section('A'), key('k'), number(-3), radix(36)),
    'bad-arguments': op('put', 0, section(''), key('k'), value('1')) + op('rename', 0, section('A'), section('')) +
    op('rename', 0, section('A'), section('A', 'B')) + op('getlong', 0, section('A'), key('k'), radix(8)) +
    op('next', 4, slot(0)),
}
for name, data in PO.items():
    write('profile_ops', name, data)
