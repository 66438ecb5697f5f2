-- The language extensions: bit operators, integer division, the second
-- spelling of not-equal, binary and octal numerals and hexadecimal escapes.
-- Every check is an assert; the script does not even compile on stock Lua.

local function check(cases)
  for i, c in ipairs(cases) do
    assert(c[1] == c[2], string.format("case %d: got %s, want %s", i, tostring(c[1]), tostring(c[2])))
  end
end

-- compiles and runs `source`, expecting an error whose message contains `text`
local function fails(source, text)
  local f, err = loadstring(source, "=t")
  if f then
    local ok
    ok, err = pcall(f)
    assert(not ok, source .. " did not fail")
  end
  assert(string.find(err, text, 1, true), source .. ": got '" .. tostring(err) .. "', want '" .. text .. "'")
end

-- operands are values at run time, so the virtual machine computes these
local zero, one, big = 0, 1, 2^63
check {
  {1 | 2, 3}, {5 & 3, 1}, {5 ^^ 1, 4}, {~0, 4294967295}, {~zero, 4294967295},
  {-1 | 0, 4294967295}, {1 << 31, 2147483648}, {1 << 32, 1}, {one << 32, 1},
  {-8 >> 1, 2^32 - 4}, {2147483648 >> 31, 4294967295}, {4294967296 + 5 | 0, 5},
  {2^63 | 0, 0}, {big | zero, 0}, {-2^63 | 0, 0}, {(0/0) | 0, 0}, {(1/0) & 0xFFFFFFFF, 0},
  {7 \ 2, 3}, {-7 \ 2, -3}, {7.5 \ 2, 3}, {1 \ 0, -2147483648}, {one \ zero, -2147483648},
  {2^31 \ 1, -2147483648}, {-2^31 \ 1, -2147483648}, {(0/0) \ 1, -2147483648},
  {"6" & "3", 2}, {"0x10" | 1, 17}, {~"0", 4294967295},
  {1 + 2 * 3 | 4, 7}, {1 | 2 << 3, 17}, {6 & 3 ^^ 1, 3}, {2 ^ 2 << 1, 8},
  {~-1, 0}, {~1.9, 4294967294}, {~-1.9, 0}, {1 << -1, 2147483648}, {3 >> 33, 1},
  {-(1 << 2), -4}, {-1 << 2, 4294967292},
  {tonumber("0b101"), 5}, {tonumber("0o10"), 8}, {tonumber("0B11"), 3}, {tonumber("0O17"), 15},
  {0b1011, 11}, {0o17, 15}, {0x1F, 31}, {0b, 0}, {1b11, 3}, {tonumber(" 0b1 "), 1},
  {tonumber("0b2"), nil}, {tonumber("0o8"), nil}, {tonumber("0b-1"), nil}, {tonumber("0b 1"), nil},
  {"\x41", "A"}, {"\x4a\x4A", "JJ"}, {"\x00", "\0"}, {#"\x00\xff", 2}, {"\xff", "\255"},
}

-- `!=` and `~=` are one token
assert(1 != 2 and not (1 != 1) and (1 ~= 2) == (1 != 2))
assert(string.dump(loadstring("local a, b = ... return a != b", "=f")) ==
       string.dump(loadstring("local a, b = ... return a ~= b", "=f")))

-- unary ~ folds numerals and reads a register for anything else
assert(string.find(select(2, pcall(loadstring("return ~nil"))), "bitwise operation on a nil value", 1, true))
assert(string.find(select(2, pcall(loadstring("return ~true"))), "bitwise operation on a boolean value", 1, true))
check { {~"1", 4294967294} }

-- errors
fails("return {} | 1", "attempt to perform bitwise operation on a table value")
fails("return 1 | {}", "attempt to perform bitwise operation on a table value")
fails("return 'x' << 1", "attempt to perform bitwise operation on a string value")
fails("local t = {} return t & 1", "attempt to perform bitwise operation on local 't' (a table value)")
fails("return g ^^ 1", "attempt to perform bitwise operation on global 'g' (a nil value)")
fails("local t = {} return t.f >> 1", "attempt to perform bitwise operation on field 'f' (a nil value)")
fails("return ~{}", "attempt to perform bitwise operation on a table value")
fails("return {} \\ 1", "attempt to perform arithmetic on a table value")
fails("local s = 'x' return 1 \\ s", "attempt to perform arithmetic on local 's' (a string value)")
fails("return '\\x4g'", "no hex digits given in hex escape sequence near ''")
fails("return '\\x'", "no hex digits given in hex escape sequence")
fails("return '\\256'", "escape sequence too large")
fails("return 1 <<", "unexpected symbol near '<eof>'")
fails("return << 1", "unexpected symbol near '<<'")
fails("return >> 1", "unexpected symbol near '>>'")
fails("return ^^ 1", "unexpected symbol near '^^'")
fails("x = 1 != ", "unexpected symbol near '<eof>'")
fails("x = != 1", "unexpected symbol near '~='")
fails("return 1 ! 2", "near '!'")
fails("return 0b12", "malformed number near '0b12'")
fails("return 0x", "malformed number near '0x'")

-- metamethods: looked up on the first operand, then the second, called with both
local log = {}
local mt = {}
for _, event in ipairs {"__or", "__and", "__xor", "__shl", "__shr", "__not", "__intdiv"} do
  mt[event] = function(a, b) log[#log + 1] = event; return event end
end
local t = setmetatable({}, mt)
check {
  {t | 1, "__or"}, {1 | t, "__or"}, {t & 1, "__and"}, {t ^^ 1, "__xor"}, {t << 1, "__shl"},
  {1 >> t, "__shr"}, {~t, "__not"}, {t \ 2, "__intdiv"}, {2 \ t, "__intdiv"}, {"a" | t, "__or"},
}
local seen
setmetatable(t, {__not = function(a, b) seen = {a, b} return 0 end,
                 __or = function(a, b) seen = {a, b} return 0 end})
local _ = ~t
assert(seen[1] == t and seen[2] == t, "unary ~ passes its operand twice")
_ = 5 | t
assert(seen[1] == 5 and seen[2] == t, "operands keep their order")

print("extensions: all passed")
