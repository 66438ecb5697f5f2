-- Arithmetic, number formatting and string-to-number conversion.
local values = {0, 1, -1, 0.5, 1/3, 2^31, 2^32, 2^53, 2^63, -2^63, 1e15, 1e16, 1e300, -1e-300,
                1/0, -1/0, 123456789012345, 0.1 + 0.2, 100, -0.0}
for _, v in ipairs(values) do
  print(v, tostring(v), string.format("%.3f %g %5.1e", v, v, v), v % 7, v / 3, -v, v ^ 2)
end
for _, a in ipairs {7, -7, 7.5, -0.5} do
  for _, b in ipairs {2, -2, 0.25, 3} do
    print(a, b, a + b, a - b, a * b, a / b, a % b, a ^ b, a == b, a < b, a <= b)
  end
end
print(5 % 0, -5 % 0, 0 / 0 ~= 0 / 0, math.huge, -math.huge)
for _, s in ipairs {"10", "0x10", "0X1f", "1e2", " 5 ", "5 x", "", "  ", ".5", "5.", "1e", "0x", "x1",
                    "inf", "nan", "-12", "+3", "1.5e+3", "0x1p4", "2e-2", "9007199254740993"} do
  print(string.format("%q", s), tonumber(s), pcall(function() return s + 0 end))
end
print(tonumber("ff", 16), tonumber("777", 8), tonumber("z", 36), tonumber("102", 2), tonumber("11", 2))
print(math.floor(-3.5), math.ceil(-3.5), math.abs(-2), math.max(3, 9, 1), math.min(3, 9, 1))
print(math.fmod(7, 3), math.fmod(-7, 3), math.modf(3.7), math.modf(-3.7), math.sqrt(16), math.pi)
print(math.frexp(8), math.ldexp(0.5, 4), math.log(1), math.log10(1000), math.exp(0))
print(string.format("%d %5d %-5d| %x %X %o %c", 42, 42, 42, 255, 255, 8, 65))
print(string.format("%s %q %10s %-10s|", "a", "b\n\"c\"\0", "right", "left"))
print(string.format("%5.2f %e %G %%", 3.14159, 12345.678, 0.00001))
print(1e100, 12345678901234567890, 0.1, 1/3, -1/3, 2^-1074, 2^1023 * 2)
