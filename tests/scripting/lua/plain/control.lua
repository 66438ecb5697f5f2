-- Control flow: numeric and generic for, while, repeat, break, nested scopes, long loops, io.write.
for i = 1, 3 do io.write(i, " ") end
for i = 3, 1, -1 do io.write(i, " ") end
for i = 1, 2, 0.5 do io.write(i, " ") end
for i = 1, 0 do io.write("never") end
for i = 1.0, 1.3, 0.1 do io.write(string.format("%.1f ", i)) end print()
local i = 0
while true do i = i + 1 if i > 5 then break end end
repeat local j = i; i = i - 1 until j <= 2
print(i)
local total = 0
for a = 1, 100 do for b = 1, 100 do if (a + b) % 7 == 0 then total = total + a * b end end end
print(total)
local x = 1
do local x = 2 print(x) end print(x)
local r = {}
for k = 1, 5 do local v = k * 2 r[k] = function() return v end end
print(r[1](), r[5]())
print(1 and 2, nil and 1, false or "default", nil or false, not nil, not 0, 1 == 1.0, "1" == 1)
local t = {}
for w in ("one two three"):gmatch("%a+") do t[#t + 1] = w:upper() end
print(table.concat(t, "|"))
local s = 0
for k = 1, 1e6 do s = s + k end
print(s)
io.write(1, " ", 2.5, " ", "three", "\n")
print(string.format("%s", 1e15), 2^24, -2^24, 255 / 5)
