// Builds small network texts by hand for the runtime and loader tests.
#ifndef ZORVI_TESTS_FANN_NET_TEXT_H
#define ZORVI_TESTS_FANN_NET_TEXT_H

#include <string>

// Version line and the 33 key lines of a network text with the writer's
// default parameter values.
inline std::string net_header(unsigned num_layers, const std::string &layer_sizes,
                              const std::string &connection_rate = "1.000000",
                              unsigned network_type = 0) {
  return "FANN_FLO_2.1\nnum_layers=" + std::to_string(num_layers) +
         "\nlearning_rate=0.700000\nconnection_rate=" + connection_rate +
         "\nnetwork_type=" + std::to_string(network_type) +
         "\nlearning_momentum=0.000000\ntraining_algorithm=2\ntrain_error_function=1\n"
         "train_stop_function=0\ncascade_output_change_fraction=0.010000\n"
         "quickprop_decay=-0.000100\nquickprop_mu=1.750000\nrprop_increase_factor=1.200000\n"
         "rprop_decrease_factor=0.500000\nrprop_delta_min=0.000000\nrprop_delta_max=50.000000\n"
         "rprop_delta_zero=0.100000\ncascade_output_stagnation_epochs=12\n"
         "cascade_candidate_change_fraction=0.010000\ncascade_candidate_stagnation_epochs=12\n"
         "cascade_max_out_epochs=150\ncascade_min_out_epochs=50\ncascade_max_cand_epochs=150\n"
         "cascade_min_cand_epochs=50\ncascade_num_candidate_groups=2\nbit_fail_limit=0.350000\n"
         "cascade_candidate_limit=1000.000000\ncascade_weight_multiplier=0.400000\n"
         "cascade_activation_functions_count=10\n"
         "cascade_activation_functions=3 5 7 8 10 11 14 15 16 17 \n"
         "cascade_activation_steepnesses_count=4\n"
         "cascade_activation_steepnesses=2.50000000000000000000e-01 5.00000000000000000000e-01 "
         "7.50000000000000000000e-01 1.00000000000000000000e+00 \n"
         "layer_sizes=" + layer_sizes + "\nscale_included=0\n";
}

inline std::string neurons_line(const std::string &entries) {
  return "neurons (num_inputs, activation_function, activation_steepness)=" + entries + "\n";
}

inline std::string connections_line(const std::string &entries) {
  return "connections (connected_to_neuron, weight)=" + entries + "\n";
}

// One input, a given output layer of `outputs` neurons of activation `f`
// (steepness s) plus bias; output neuron i has weight 1 from the input and
// bias weight b[i].
inline std::string one_input_net(unsigned outputs, unsigned f, const std::string &s,
                                 const float *bias_weights, unsigned bias_function) {
  std::string neurons = "(0, 0, 0.0) (0, 0, 0.0) ";
  std::string conns;
  for (unsigned i = 0; i < outputs; ++i) {
    neurons += "(2, " + std::to_string(f) + ", " + s + ") ";
    conns += "(0, 1.0) (1, " + std::to_string(bias_weights[i]) + ") ";
  }
  neurons += "(0, " + std::to_string(bias_function) + ", 0.0) ";
  return net_header(2, "2 " + std::to_string(outputs + 1) + " ") + neurons_line(neurons) +
         connections_line(conns);
}

#endif
