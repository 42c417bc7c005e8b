"""A tiny calculator: the demo project that Zarn can open and hand to an agent."""


def add(a, b):
    return a + b


def subtract(a, b):
    return a - b


def multiply(a, b):
    return a * b


def divide(a, b):
    if b == 0:
        raise ZeroDivisionError("cannot divide by zero")
    return a / b


def evaluate(expression):
    """Evaluates "a op b" with one of + - * /, for example "6 * 7"."""
    left, operator, right = expression.split()
    operations = {"+": add, "-": subtract, "*": multiply, "/": divide}
    if operator not in operations:
        raise ValueError(f"unknown operator: {operator}")
    return operations[operator](float(left), float(right))


if __name__ == "__main__":
    import sys

    print(evaluate(" ".join(sys.argv[1:])))
