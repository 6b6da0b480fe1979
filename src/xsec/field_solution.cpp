// The field solution of one cross-section: the moment matrix of the pipes,
// its factorisation, one solve per line for the capacitance columns (in
// vacuum and with the dielectrics), and the resistance matrices.
#include <cmath>

#include "xsec/solver_context.h"

namespace xsec {

namespace {

// XSV2 and XSV2_FOR_PCB fill a local SolverContext from their stack, pass it to solve_field and
// copy the finished matrices out. solve_field runs solve_charge twice on that context, first
// without dielectrics for C0 and then with them for C and G, with the resistance solve in between.
// Pipes and images must be set before a charge solve, because it reads both from the context. A
// non-zero status ends the chain and is handed up unchanged.
long gFieldSolutions = 0;

// Strata are stored in millimetres; the sum is in metres, the unit of the pipe coordinates it is
// compared with.
double stack_height(const SolverContext &context)
{
    double total = 0.0;
    for (const Stratum &s : context.strata)
        total += (s.top - s.bottom) * 0.001;
    return total;
}

}  // namespace

long field_solution_count() { return gFieldSolutions; }
void reinit_xsec() { gFieldSolutions = 0; }

// Solves the moment matrix with one line's pipes at unit potential and the rest at zero, then sums
// the charge on the pipes of each line. conductance may be null when the loss part is not wanted.
int solve_charge(SolverContext *context, std::vector<double> *capacitance, std::vector<double> *conductance)
{
    const int pipes = (int)context->pipes.size(), n = context->line_count();
    ComplexMatrix z(pipes);
    // Pipes farther apart than two million stack heights barely couple; the
    // tiny value keeps the matrix entry defined.
    const double far = 2e6 * stack_height(*context);
    // The upper triangle is computed and mirrored, so green_static must give the same value with
    // its two pipes exchanged.
    for (int k = 0; k < pipes; ++k)
        for (int m = k; m < pipes; ++m) {
            const Pipe &a = context->pipes[(size_t)k], &b = context->pipes[(size_t)m];
            Cvalue g(1e-20, 0.0);
            if (std::fabs(a.x - b.x) < far)
                if (int status = green_static(context, a, b, &g))
                    return status;
            z(k, m) = z(m, k) = g;
        }
    LuFactors lu;
    if (!LU_decomp(z, &lu))
        return context->fail("The moment matrix of the cross-section is singular.");
    capacitance->assign((size_t)n * n, 0.0);
    if (conductance)
        conductance->assign((size_t)n * n, 0.0);
    std::vector<Cvalue> x((size_t)pipes);
    int j = 0;
    // i and j count lines, not cells. A partial ground gets no row or column, but its pipes stay
    // in the matrix at zero potential and so still shape the charge.
    for (const GeoCell &excited : context->cells) {
        if (excited.partial_ground)
            continue;
        std::fill(x.begin(), x.end(), Cvalue(0.0, 0.0));
        for (int p = 0; p < excited.pipe_count; ++p)
            x[(size_t)(excited.first_pipe + p)] = 1.0;
        Zgesl(lu, x.data());
        int i = 0;
        for (const GeoCell &line : context->cells) {
            if (line.partial_ground)
                continue;
            double q = 0.0, q_loss = 0.0;
            for (int p = 0; p < line.pipe_count; ++p) {
                q += x[(size_t)(line.first_pipe + p)].real();
                q_loss -= x[(size_t)(line.first_pipe + p)].imag();
            }
            if (!std::isfinite(q) || !std::isfinite(q_loss))
                return context->fail("The moment matrix of the cross-section is singular.");
            (*capacitance)[(size_t)j * n + i] = (*capacitance)[(size_t)i * n + j] = q;
            if (conductance)
                (*conductance)[(size_t)j * n + i] = (*conductance)[(size_t)i * n + j] = q_loss;
            ++i;
        }
        ++j;
    }
    return 0;
}

namespace {

bool lossy_inner_stratum(const SolverContext &context)
{
    // The outermost strata are left out. er_loss is permittivity times loss tangent, so er 4 with
    // loss tangent 1e-6 gives 4e-6 and counts as lossless.
    for (size_t i = 1; i + 1 < context.strata.size(); ++i)
        if (std::fabs(context.strata[i].er_loss) > 1e-5)
            return true;
    return false;
}

}  // namespace

int solve_field(SolverContext *context)
{
    // Counted before the first step that can fail, so failed solutions are included.
    ++gFieldSolutions;
    LineMatrixSet &lines = context->lines;
    lines.n = context->line_count();
    if (int status = set_pipes(context))
        return status;
    context->with_dielectrics = false;
    if (int status = set_static_images(context, 0, false))
        return status;
    if (int status = solve_charge(context, &lines.C0, nullptr))
        return status;
    if (int status = solve_resistance(context))
        return status;
    // Rebuilds pipes and levels from the outlines, so the second charge solve starts from the same
    // discretisation as the first.
    if (int status = set_pipes(context))
        return status;
    context->with_dielectrics = true;
    if (int status = set_static_images(context, 2, false))
        return status;
    std::vector<double> conductance;
    if (int status = solve_charge(context, &lines.C, &conductance))
        return status;
    lines.G = lossy_inner_stratum(*context) ? conductance : std::vector<double>((size_t)lines.n * lines.n, 0.0);
    return 0;
}

namespace {

void copy_out(const LineMatrixSet &lines, LineParameters *out)
{
    const int n = lines.n;
    out->n = n;
    auto signed_copy = [n](const std::vector<double> &in, std::vector<double> *to) {
        to->assign((size_t)n * n, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double v = std::fabs(in[(size_t)i * n + j]);
                (*to)[(size_t)i * n + j] = i == j ? v : -v;
            }
    };
    signed_copy(lines.C, &out->C);
    signed_copy(lines.G, &out->G);
    signed_copy(lines.C0, &out->C0);
    // Two n x n blocks in one array: for n = 2, Rhf fills entries 0 to 3 and Rdc entries 4 to 7.
    out->R.assign((size_t)2 * n * n, 0.0);
    for (int k = 0; k < n * n; ++k) {
        out->R[(size_t)k] = std::fabs(lines.Rhf[(size_t)k]);
        out->R[(size_t)(n * n + k)] = std::fabs(lines.Rdc[(size_t)k]);
    }
}

}  // namespace

// The frequency at which the skin depth equals the thickness, 1 / (pi mu sigma t^2). A
// conductivity of 5.8e7 S/m and 1 um give about 4.4 GHz; zero thickness or conductivity gives 0
// instead of a division by zero.
double Rs_XSV2(double mu0, double mur, double conductivity, double thickness)
{
    double e = M_PI * mu0 * mur * conductivity * thickness * thickness;
    return e > 0.0 ? 1.0 / e : 0.0;
}

int XSV2(const StripStack &stack, LineParameters *out, SolverReport *report)
{
    SolverContext context;
    context.report = report;
    if (int status = build_strip_stack(&context, stack))
        return status;
    if (int status = solve_field(&context))
        return status;
    copy_out(context.lines, out);
    out->Fs.assign((size_t)out->n, 0.0);
    // Line k is strip k, because build_strip_stack adds one cell per strip in the order of the
    // list.
    for (int k = 0; k < out->n; ++k)
        out->Fs[(size_t)k] = Rs_XSV2(1.256637062e-6, 1.0, stack.conductivity, stack.thickness[(size_t)k]);
    return 0;
}

int XSV2_FOR_PCB(const BoardStack &board, LineParameters *out, SolverReport *report)
{
    SolverContext context;
    context.report = report;
    // Held locally until the solve succeeds, so a failure leaves out untouched.
    std::vector<double> Fs;
    if (int status = build_board_stack(&context, board, &Fs))
        return status;
    if (int status = solve_field(&context))
        return status;
    copy_out(context.lines, out);
    out->Fs = Fs;
    return 0;
}

}  // namespace xsec
