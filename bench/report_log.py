#!/usr/bin/env python3
"""A plant's load log for the report benchmarks: schema-1 records as kplx writes them, about 700
bytes each: eight stations of eight slots over about six days, each meter loaded once, 4 %
failing first and plugged in again, 3 % needing a retry, dry runs, cables and records without a
serial among them. Prints what it wrote ({"lines", "loads", "meters"}) as JSON.
Usage: report_log.py LOG LINES"""
import json, random, sys
path, lines = sys.argv[1], int(sys.argv[2])
random.seed(1187)
start = 1797120000000          # 2026-12-13T00:00:00Z
def iso(ms):
    s, m = divmod(ms, 1000)
    import time
    return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(s)) + '.%03dZ' % m
template = ('{{"schema":1,"id":"{id:032x}","time":"{time}","station":"{station}","kplxVersion":"1.0.0",'
            '"job":"{job}","slot":{slot},"file":"jobs/../build/kplx-loader-meter.exe","databaseBytes":70085,'
            '"databaseSha256":"708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7",'
            '"serial":{serial},"location":"1-2.{port}","versionAsked":true,"meterVersion":"KPLX Meter V2.10",'
            '"result":"{result}","passed":{passed},"exitCode":{code},"message":"{message}","framesSent":{frames},'
            '"attempts":[{attempts}],"seconds":{seconds:.3f},"latencyMs":2,"latencyFoundMs":16,'
            '"latencyRestored":true,"tuningProblem":null,"dryRun":{dry}}}\n')
attempt = '{{"result":"{r}","message":"{m}","framesSent":{f},"seconds":{s:.3f}}}'
ok_message = 'loaded 70085 bytes in 548 blocks'
fail_message = {'nak': 'the meter answered 0x15 (NAK) to block 42 of 548', 'silent': 'the meter did not answer block 301 of 548',
                'unplugged': 'the meter was unplugged at block 97 of 548'}
loads = meters = 0
written = 0
serial = 0
t = start
with open(path, 'w') as out:
    def write(**f):
        global written
        out.write(template.format(id=random.getrandbits(128), **f))
        written += 1
    while written < lines:
        t += random.randint(200, 900)
        station = random.randint(1, 8)
        port = random.randint(1, 8)
        job = 'WO-%d' % (1180 + (t - start) // (86400000 // 2))        # a work order every half day
        common = dict(time=iso(t), station='line-%d' % station, job=job, slot='"S%d"' % port, port=port)
        roll = random.random()
        if roll < 0.01:
            serial += 1
            write(**common, serial='"KP%07d"' % serial, result='would-load', passed='true', code=0,
                  message='would load 70085 bytes in 548 blocks (dry run: nothing sent)', frames=0, attempts='',
                  seconds=0.151, dry='true')
            continue
        if roll < 0.015:
            write(**common, serial='"FT%07d"' % random.randint(1, 99), result='not-a-meter', passed='false', code=3,
                  message='not a meter (an ordinary USB serial cable)', frames=0, attempts='', seconds=0.040, dry='false')
            continue
        if roll < 0.017:
            write(**common, serial='null', result='port-error', passed='false', code=4,
                  message='the port cannot be opened: no permission', frames=0, attempts='', seconds=0.010, dry='false')
            continue
        serial += 1
        meters += 1
        name = '"KP%07d"' % serial
        tries = 1
        while written < lines:
            loads += 1
            if random.random() < 0.04 and tries < 3:
                r = random.choice(['nak', 'silent', 'unplugged'])
                write(**common, serial=name, result=r, passed='false', code=5, message=fail_message[r], frames=43,
                      attempts=attempt.format(r=r, m=fail_message[r], f=43, s=0.6), seconds=0.612, dry='false')
                tries += 1
                t += random.randint(5000, 30000)
                common['time'] = iso(t)
                continue
            n = 2 if random.random() < 0.03 else 1
            secs = random.gauss(7.7, 0.05) + (n - 1) * 14.0
            atts = ','.join([attempt.format(r='nak', m=fail_message['nak'], f=43, s=0.6)] * (n - 1) +
                            [attempt.format(r='ok', m=ok_message, f=550, s=secs - 6.6 * (n - 1))])
            write(**common, serial=name, result='ok', passed='true', code=0, message=ok_message, frames=550,
                  attempts=atts, seconds=secs, dry='false')
            break
json.dump({'lines': written, 'loads': loads, 'meters': meters}, sys.stdout)
