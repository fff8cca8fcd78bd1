// regex_internal.cpp: node sets, byte sets and interned states of the matcher.
#include "regex_internal.h"

reg_errcode_t re_node_set_alloc(re_node_set *, int32_t) { return REG_ESPACE; }
reg_errcode_t re_node_set_init_1(re_node_set *, int32_t) { return REG_ESPACE; }
reg_errcode_t re_node_set_init_2(re_node_set *, int32_t, int32_t) { return REG_ESPACE; }
reg_errcode_t re_node_set_init_copy(re_node_set *, const re_node_set *) { return REG_ESPACE; }
reg_errcode_t re_node_set_init_union(re_node_set *, const re_node_set *, const re_node_set *) { return REG_ESPACE; }
reg_errcode_t re_node_set_merge(re_node_set *, const re_node_set *) { return REG_ESPACE; }
reg_errcode_t re_node_set_add_intersect(re_node_set *, const re_node_set *, const re_node_set *) { return REG_ESPACE; }
int re_node_set_insert(re_node_set *, int32_t) { return -1; }
int re_node_set_insert_last(re_node_set *, int32_t) { return -1; }
int re_node_set_compare(const re_node_set *, const re_node_set *) { return 0; }
int32_t re_node_set_contains(const re_node_set *, int32_t) { return 0; }
void re_node_set_remove_at(re_node_set *, int32_t) {}
int32_t re_dfa_add_node(re_automaton *, re_token) { return -1; }
uint32_t calc_state_hash(const re_node_set *, unsigned) { return 0; }
re_state *re_acquire_state(reg_errcode_t *err, re_automaton *, const re_node_set *) { *err = REG_ESPACE; return nullptr; }
re_state *re_acquire_state_context(reg_errcode_t *err, re_automaton *, const re_node_set *, unsigned) { *err = REG_ESPACE; return nullptr; }
void free_state(re_state *) {}
