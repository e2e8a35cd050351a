#!/usr/bin/env python3
"""failed-tests.py <ctest build dir>

Sorts the tests that failed in the last ctest run of that build into two lists, one
name a line: "ended <name>" for a test whose output shows that every case passed (the
GoogleTest summary "[  PASSED  ] N test(s)." with N > 0 and no failed case) and whose
process then did not end well (it crashed, hung or gave a failing exit code on the
way out), "failed <name>" for every other failure.
"""
import os
import re
import sys


def outputs(log_text):
    """Test name -> its output, from ctest's LastTest.log."""
    result = {}
    pattern = re.compile(r'^\d+/\d+ Testing: (.*)$', re.M)
    starts = list(pattern.finditer(log_text))
    for i, m in enumerate(starts):
        end = starts[i + 1].start() if i + 1 < len(starts) else len(log_text)
        block = log_text[m.end():end]
        body = re.search(r'^Output:\n-+\n(.*?)<end of output>', block, re.S | re.M)
        result[m.group(1).strip()] = body.group(1) if body else ''
    return result


def every_case_passed(output):
    passed = re.search(r'^\[  PASSED  \] (\d+) tests?\.', output, re.M)
    return bool(passed) and int(passed.group(1)) > 0 and '[  FAILED  ]' not in output


def main():
    temp = os.path.join(sys.argv[1], 'Testing', 'Temporary')
    try:
        with open(os.path.join(temp, 'LastTestsFailed.log'), encoding='utf-8', errors='replace') as f:
            failed = [line.split(':', 1)[1].strip() for line in f if ':' in line]
    except FileNotFoundError:
        return 0
    with open(os.path.join(temp, 'LastTest.log'), encoding='utf-8', errors='replace') as f:
        texts = outputs(f.read())
    for name in failed:
        print(('ended ' if every_case_passed(texts.get(name, '')) else 'failed ') + name)
    return 0


if __name__ == '__main__':
    sys.exit(main())
