// The segmentation networks compiled into the program.
#include "math/symrec/segmentation.h"

#include "platform/resource.h"

// Each line names one network resource, and the list below refers to it with the prefix res_. The
// part after segmentation_ is the suffix of a groupTable entry, so a new group needs a declaration
// here, an element in that list and an entry in groupTable. The order of these declarations has no
// effect on which network a group gets; the order of the list does.
ZORVI_RESOURCE(segmentation_other);
ZORVI_RESOURCE(segmentation_ldots);
// A suffix may start with a digit because segmentation_ stands before it in the identifier.
ZORVI_RESOURCE(segmentation_2);
ZORVI_RESOURCE(segmentation_div);
ZORVI_RESOURCE(segmentation_hline);
ZORVI_RESOURCE(segmentation_d);
ZORVI_RESOURCE(segmentation_G);
ZORVI_RESOURCE(segmentation_cap_gamma);
ZORVI_RESOURCE(segmentation_b);
ZORVI_RESOURCE(segmentation_beta);
ZORVI_RESOURCE(segmentation_n);
ZORVI_RESOURCE(segmentation_sqrt);
ZORVI_RESOURCE(segmentation_p);
ZORVI_RESOURCE(segmentation_psi);
ZORVI_RESOURCE(segmentation_a);
ZORVI_RESOURCE(segmentation_R);
ZORVI_RESOURCE(segmentation_1);
ZORVI_RESOURCE(segmentation_q);
ZORVI_RESOURCE(segmentation_sum);
ZORVI_RESOURCE(segmentation_k);
ZORVI_RESOURCE(segmentation_theta);
ZORVI_RESOURCE(segmentation_lambda);
ZORVI_RESOURCE(segmentation_cap_lambda);
ZORVI_RESOURCE(segmentation_y);
// Case separates networks: B and b are different groups, as are Y and y, while P shares the
// network of p.
ZORVI_RESOURCE(segmentation_B);
ZORVI_RESOURCE(segmentation_f);
ZORVI_RESOURCE(segmentation_Y);
// The suffix spells out the class name "!", which could not be part of an identifier.
ZORVI_RESOURCE(segmentation_fact);
ZORVI_RESOURCE(segmentation_lim);
ZORVI_RESOURCE(segmentation_A);
ZORVI_RESOURCE(segmentation_rightarrow);
ZORVI_RESOURCE(segmentation_leftarrow);
ZORVI_RESOURCE(segmentation_rightleftarrows);
ZORVI_RESOURCE(segmentation_rightleftharpoons);
ZORVI_RESOURCE(segmentation_mol);
ZORVI_RESOURCE(segmentation_log);
ZORVI_RESOURCE(segmentation_i);
ZORVI_RESOURCE(segmentation_j);
ZORVI_RESOURCE(segmentation_I);
ZORVI_RESOURCE(segmentation_tan);
ZORVI_RESOURCE(segmentation_pi);
ZORVI_RESOURCE(segmentation_H);
ZORVI_RESOURCE(segmentation_T);
ZORVI_RESOURCE(segmentation_E);
ZORVI_RESOURCE(segmentation_F);
ZORVI_RESOURCE(segmentation_neq);
ZORVI_RESOURCE(segmentation_pm);
ZORVI_RESOURCE(segmentation_geq);
ZORVI_RESOURCE(segmentation_leq);
ZORVI_RESOURCE(segmentation_exists);
ZORVI_RESOURCE(segmentation_forall);
ZORVI_RESOURCE(segmentation_phi);
ZORVI_RESOURCE(segmentation_in);
ZORVI_RESOURCE(segmentation_cos);
ZORVI_RESOURCE(segmentation_z);
ZORVI_RESOURCE(segmentation_t);
ZORVI_RESOURCE(segmentation_7);
ZORVI_RESOURCE(segmentation_sin);
ZORVI_RESOURCE(segmentation_5);
ZORVI_RESOURCE(segmentation_4);
ZORVI_RESOURCE(segmentation_equal);
ZORVI_RESOURCE(segmentation_colon);
// One network for four class names: x, X, \times and \chi.
ZORVI_RESOURCE(segmentation_x);
ZORVI_RESOURCE(segmentation_plus);
ZORVI_RESOURCE(segmentation_8);
ZORVI_RESOURCE(segmentation_dollar);
ZORVI_RESOURCE(segmentation_euro);
ZORVI_RESOURCE(segmentation_percent);
ZORVI_RESOURCE(segmentation_permille);
ZORVI_RESOURCE(segmentation_pound);
ZORVI_RESOURCE(segmentation_prod);
ZORVI_RESOURCE(segmentation_D);
ZORVI_RESOURCE(segmentation_J);
ZORVI_RESOURCE(segmentation_Q);
ZORVI_RESOURCE(segmentation_w);
ZORVI_RESOURCE(segmentation_approx);
ZORVI_RESOURCE(segmentation_emptyset);
ZORVI_RESOURCE(segmentation_mathsetC);
ZORVI_RESOURCE(segmentation_supseteq);
ZORVI_RESOURCE(segmentation_subseteq);
// Differs from rightarrow only in the capital; exchanging the two in the list would still compile,
// but each arrow would be scored by the other's network.
ZORVI_RESOURCE(segmentation_Rightarrow);
ZORVI_RESOURCE(segmentation_nabla);
ZORVI_RESOURCE(segmentation_mathsetZ);
ZORVI_RESOURCE(segmentation_mathsetR);
ZORVI_RESOURCE(segmentation_mathsetQ);
ZORVI_RESOURCE(segmentation_mathsetP);
ZORVI_RESOURCE(segmentation_mathsetN);
ZORVI_RESOURCE(segmentation_mathsetI);
ZORVI_RESOURCE(segmentation_hash);
ZORVI_RESOURCE(segmentation_semicolon);
ZORVI_RESOURCE(segmentation_tau);
ZORVI_RESOURCE(segmentation_Delta);
ZORVI_RESOURCE(segmentation_M);
ZORVI_RESOURCE(segmentation_N);
// The last group, id 94, serves six class names, from lpar to rbrace.
ZORVI_RESOURCE(segmentation_brackets);

// Position is the only link between a network and its group: element 0 is the fallback, element 12
// belongs to p and P, and so on in the order of groupTable. The check method cannot notice two
// exchanged elements, since it demands the same input and output sizes of every network. A list
// that is too short ends in the loading error; surplus elements at the end are not loaded.
static std::vector<const char *> embeddedNets() {
  return {
      res_segmentation_other, res_segmentation_ldots, res_segmentation_2,
      res_segmentation_div, res_segmentation_hline, res_segmentation_d,
      res_segmentation_G, res_segmentation_cap_gamma, res_segmentation_b,
      res_segmentation_beta, res_segmentation_n, res_segmentation_sqrt,
      res_segmentation_p, res_segmentation_psi, res_segmentation_a,
      res_segmentation_R, res_segmentation_1, res_segmentation_q,
      res_segmentation_sum, res_segmentation_k, res_segmentation_theta,
      res_segmentation_lambda, res_segmentation_cap_lambda, res_segmentation_y,
      res_segmentation_B, res_segmentation_f, res_segmentation_Y,
      res_segmentation_fact, res_segmentation_lim, res_segmentation_A,
      res_segmentation_rightarrow, res_segmentation_leftarrow, res_segmentation_rightleftarrows,
      res_segmentation_rightleftharpoons, res_segmentation_mol, res_segmentation_log,
      res_segmentation_i, res_segmentation_j, res_segmentation_I,
      res_segmentation_tan, res_segmentation_pi, res_segmentation_H,
      res_segmentation_T, res_segmentation_E, res_segmentation_F,
      res_segmentation_neq, res_segmentation_pm, res_segmentation_geq,
      res_segmentation_leq, res_segmentation_exists, res_segmentation_forall,
      res_segmentation_phi, res_segmentation_in, res_segmentation_cos,
      res_segmentation_z, res_segmentation_t, res_segmentation_7,
      res_segmentation_sin, res_segmentation_5, res_segmentation_4,
      res_segmentation_equal, res_segmentation_colon, res_segmentation_x,
      res_segmentation_plus, res_segmentation_8, res_segmentation_dollar,
      res_segmentation_euro, res_segmentation_percent, res_segmentation_permille,
      res_segmentation_pound, res_segmentation_prod, res_segmentation_D,
      res_segmentation_J, res_segmentation_Q, res_segmentation_w,
      res_segmentation_approx, res_segmentation_emptyset, res_segmentation_mathsetC,
      res_segmentation_supseteq, res_segmentation_subseteq, res_segmentation_Rightarrow,
      res_segmentation_nabla, res_segmentation_mathsetZ, res_segmentation_mathsetR,
      res_segmentation_mathsetQ, res_segmentation_mathsetP, res_segmentation_mathsetN,
      res_segmentation_mathsetI, res_segmentation_hash, res_segmentation_semicolon,
      res_segmentation_tau, res_segmentation_Delta, res_segmentation_M,
      res_segmentation_N, res_segmentation_brackets,
  };
}

// Follows the same sequence as the constructor that takes texts: networks and names first, then
// the shape check, then the class table, which needs the names.
SegmentationModel::SegmentationModel(HandConfig *config) : nextId(0) {
  loadGroups();
  check();
  if (config)
    resolveClasses(config);
}

// The temporary list lives until the other overload returns; the model keeps the networks built
// from it, not the list itself.
void SegmentationModel::loadGroups() { loadGroups(embeddedNets()); }
