#pragma once
// The maintenance screen behind F9: the list of all entries and a form of selection, description
// and command over its own copy of the configuration, stored entry by entry with F2 and written
// back over the file on Esc once anything was stored in the run.

extern int config_changed;  // set by the first update; stays set for the rest of the run

void maintenance_screen();
void build_maintenance_screen();
void draw_entry_list();
void store_entry();
// The selection field's check: loads the chosen entry into the other two fields; 1 keeps the
// cursor in the field.
int check_selection(char* value);
