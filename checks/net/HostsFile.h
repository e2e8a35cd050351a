// The system's hosts file: a line there that maps a bank host to another address would
// redirect online banking. The full check looks for such lines and the repair removes
// them.
//
// Reading and rewriting share one reader of whole lines in binary mode: a line of any
// length is one line, and a Ctrl-Z is an ordinary byte. The system's resolver reads
// past both, so a name split across fixed-size pieces or hidden after a Ctrl-Z must be
// found as well.
#pragma once

#include "framework/String.h"

// Empties the list, then keeps every hosts line that does not begin with "#" and is
// at least two characters long with its line feed, without its line ending. 1 when
// the file was read, 0 when the system folder is unknown or the file cannot be read.
int ReadHostsFile(CStringArray& lines);

// 1 when no kept line contains pszText (case-sensitive), 0 when one does or when the
// file cannot be read.
int IsHostsTextAbsent(CStringArray& lines, const char* pszText);

// Rewrites the hosts file without the lines that contain pszText (case-sensitive);
// every other byte stays as it was. The new content goes to "hosts_bak" first and
// replaces the hosts file in one step, so a failure leaves the old file in place;
// "hosts_bak" stays after a removal and is deleted when no line matched. Empties the
// list. 1 when the file was processed, 0 for an empty text (nothing changes) or an
// unknown system folder, -1 when a file cannot be opened, read or written or the
// replacement fails.
int RemoveHostsEntries(CStringArray& lines, const char* pszText);
