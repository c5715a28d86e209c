"""Replays a constraint system on python3-kiwisolver and prints the values it finds.

Input lines (whitespace separated):
  reset                               a new, empty solver
  vars N                              variables v0 .. vN-1
  add ID OP STRENGTH CONSTANT k (INDEX COEFF)*k   OP is le, eq or ge; "expr OP 0"
  remove ID
  change ID CONSTANT                  the constraint's constant moved (removed and added again here)
  edit INDEX STRENGTH
  suggest INDEX VALUE
  solve                               prints "values x0 x1 ..." (repr precision)
Exit status 3 when kiwisolver cannot be imported.
"""
import sys

try:
    import kiwisolver as kiwi
except ImportError:
    sys.exit(3)


def main():
    solver = kiwi.Solver()
    variables = []
    constraints = {}
    lines = {}
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "reset":
            solver = kiwi.Solver()
            constraints = {}
        elif f[0] == "vars":
            variables = [kiwi.Variable("v%d" % i) for i in range(int(f[1]))]
        elif f[0] in ("add", "change"):
            if f[0] == "change":
                solver.removeConstraint(constraints.pop(f[1]))
                f = lines[f[1]][:4] + [f[2]] + lines[f[1]][5:]
            lines[f[1]] = f
            cid, op, strength, constant, k = f[1], f[2], float(f[3]), float(f[4]), int(f[5])
            expr = constant
            for i in range(k):
                expr = expr + float(f[7 + 2 * i]) * variables[int(f[6 + 2 * i])]
            if op == "le":
                c = expr <= 0
            elif op == "ge":
                c = expr >= 0
            else:
                c = expr == 0
            c = c | strength
            solver.addConstraint(c)
            constraints[cid] = c
        elif f[0] == "remove":
            solver.removeConstraint(constraints.pop(f[1]))
        elif f[0] == "edit":
            solver.addEditVariable(variables[int(f[1])], float(f[2]))
        elif f[0] == "suggest":
            solver.suggestValue(variables[int(f[1])], float(f[2]))
        elif f[0] == "solve":
            solver.updateVariables()
            out.append("values " + " ".join(repr(v.value()) for v in variables))
    sys.stdout.write("\n".join(out) + "\n")


main()
