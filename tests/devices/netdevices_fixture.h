// Measuring the S-parameters of an n-port the way a network analyser does:
// every port of the device under test is terminated by a Port in its
// reference impedance, one Port at a time drives 1 W, the complex system is
// solved with the sparse package, and the power waves a = (V + Z·I)/2√R and
// b = (V − Z*·I)/2√R at each port give S = b / a.
#pragma once
#include "device_fixture.h"
#include "devices/network/netdevices.h"
#include "sparse/sparse.h"
#include "../analyses/param_values.h"

// A circuit whose registry holds the network-parameter kinds.
inline int network_kinds_registered = (register_network_devices(), 1);

inline ip_pvalue complex_scalar(cplx z)
{
    ip_pvalue v{};
    v.type = SYM_COMPLEX;
    v.value.c[0] = z.real();
    v.value.c[1] = z.imag();
    return v;
}

// A one-dimensional array value of `count` elements of `type` over `data`;
// the data and the size stay with the caller.
inline ip_pvalue array_value(decltype(ip_pvalue::type) type, void *data, int &size, int count)
{
    size = count;
    ip_pvalue v{};
    v.type = type;
    v.ndims = 1;
    v.dims = &size;
    v.value.array = data;
    return v;
}

// A real array value over `values`.
inline ip_pvalue real_values(std::vector<double> &values, int &size)
{
    return array_value(SYM_REAL, values.data(), size, (int)values.size());
}

// A complex array value over `storage`, filled with the values.
inline ip_pvalue complex_array(std::vector<double> &storage, int &size, const std::vector<cplx> &values)
{
    storage.clear();
    for (cplx z : values) {
        storage.push_back(z.real());
        storage.push_back(z.imag());
    }
    return array_value(SYM_COMPLEX, storage.data(), size, (int)values.size());
}

using SMatrix = std::vector<std::vector<cplx>>;

// Port k of the device sits between node k+1 and ground; the circuit has
// exactly those n nodes, and every Port was added with its Num and Z.
inline SMatrix measure_s(DeviceCircuit &c, const std::vector<InstKnot *> &ports, const std::vector<cplx> &z,
                         double omega)
{
    int n = (int)ports.size();
    SMatrix S((size_t)n, std::vector<cplx>((size_t)n));
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) {
            ip_pvalue power = real_value(k == j ? 1.0 : 0.0);
            EXPECT_EQ(netdev::ModifyPortParam(ports[(size_t)k], 2, nullptr, 0, &power), 0);
        }
        c.load_ac(omega);
        SparseMatrix *matrix = c.data().Matrix;
        EXPECT_EQ(spFactor(matrix), 0);
        std::vector<ComplexPair> x(c.ac_rhs.size());
        spSolve(matrix, reinterpret_cast<double *>(c.ac_rhs.data()), reinterpret_cast<double *>(x.data()));
        // The Norton current of the driven Port: 2√R·√(2P)/Z with P = 1 W.
        std::vector<cplx> a((size_t)n), b((size_t)n);
        for (int k = 0; k < n; ++k) {
            cplx Z = z[(size_t)k];
            double R = Z.real();
            cplx V(x[(size_t)k + 1].re, x[(size_t)k + 1].im);
            cplx source = k == j ? 2 * std::sqrt(R) * std::sqrt(2.0) / Z : 0.0;
            cplx I = source - V / Z; // into the device
            a[(size_t)k] = (V + Z * I) / (2 * std::sqrt(R));
            b[(size_t)k] = (V - std::conj(Z) * I) / (2 * std::sqrt(R));
        }
        for (int i = 0; i < n; ++i)
            S[(size_t)i][(size_t)j] = b[(size_t)i] / a[(size_t)j];
        EXPECT_NEAR(std::abs(a[(size_t)j]), std::sqrt(2.0), 1e-12); // 1 W incident
    }
    return S;
}

// Adds the terminating Ports (numbered 1..n) on nodes 1..n.
inline std::vector<InstKnot *> add_ports(DeviceCircuit &c, const std::vector<cplx> &z)
{
    std::vector<InstKnot *> ports;
    for (size_t k = 0; k < z.size(); ++k) {
        std::string name = "P" + std::to_string(k + 1);
        ports.push_back(c.add(&gPortDescriptor, name.c_str(), {(int)k + 1, 0},
                              {complex_value(14, "Z", z[k]), integer(16, "Num", (int)k + 1)}));
        EXPECT_NE(ports.back(), nullptr) << c.error();
    }
    return ports;
}

// Column-major pairs, as the conversions of the analyses hold matrices.
inline std::vector<double> column_major(const SMatrix &m)
{
    size_t n = m.size();
    std::vector<double> out(2 * n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            out[2 * (j * n + i)] = m[i][j].real();
            out[2 * (j * n + i) + 1] = m[i][j].imag();
        }
    return out;
}

inline void expect_matrix_near(const SMatrix &got, const SMatrix &want, double tolerance)
{
    for (size_t i = 0; i < want.size(); ++i)
        for (size_t j = 0; j < want.size(); ++j)
            EXPECT_LT(std::abs(got[i][j] - want[i][j]), tolerance) << "entry (" << i + 1 << "," << j + 1 << ")";
}
