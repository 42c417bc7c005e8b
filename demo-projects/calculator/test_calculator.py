import unittest

from calculator import add, divide, evaluate, multiply, subtract


class CalculatorTest(unittest.TestCase):
    def test_operations(self):
        self.assertEqual(add(2, 3), 5)
        self.assertEqual(subtract(2, 3), -1)
        self.assertEqual(multiply(6, 7), 42)
        self.assertEqual(divide(7, 2), 3.5)

    def test_divide_by_zero(self):
        with self.assertRaises(ZeroDivisionError):
            divide(1, 0)

    def test_evaluate(self):
        self.assertEqual(evaluate("6 * 7"), 42)
        with self.assertRaises(ValueError):
            evaluate("1 % 2")


if __name__ == "__main__":
    unittest.main()
