// Door logon from the BBS's drop file: six formats.
#pragma once
#include "platform/pstring.h"

void door_logon(const ShortString& bbs_type);
bool file_exists(const ShortString& name);
void read_door_sys();
void read_dorinfo1_def();
void read_callinfo_bbs();
void read_sfdoors_dat();
void read_tritel_sys();
void read_pcboard_sys();
void trim_blanks(ShortString& s);
