-- Tables: constructors, length, insertion, removal, sorting, iteration order of arrays.
local t = {10, 20, 30, nil, 50, x = 1, ["y z"] = 2, [3.0] = "three", [-1] = "neg"}
print(#t == 5 or #t == 3, t[3], t.x, t["y z"], t[-1], t[1.0], rawlen == nil)
local a = {}
for i = 1, 10 do a[#a + 1] = i * i end
print(#a, table.concat(a, ","), table.concat(a, "-", 3, 6), table.concat({}, "x"), table.concat(a, "", 11))
table.insert(a, 1, 0) table.insert(a, 7) print(#a, table.concat(a, " "))
print(table.remove(a), table.remove(a, 1), #a, table.remove({}), table.concat(a, " "))
local words = {"pear", "Apple", "fig", "banana", "cherry", "apple", "date"}
table.sort(words) print(table.concat(words, " "))
table.sort(words, function(p, q) return #p < #q or (#p == #q and p < q) end) print(table.concat(words, " "))
local nums = {}
for i = 1, 200 do nums[i] = (i * 7919) % 211 end
table.sort(nums) print(nums[1], nums[50], nums[100], nums[200])
table.sort(nums, function(p, q) return p > q end) print(nums[1], nums[200])
print(pcall(table.sort, {3, "a", 1}), pcall(table.concat, {1, {}, 3}))
print(select("#"), select("#", nil, nil), select(2, "a", "b", "c"), select(-1, "a", "b"))
print(unpack({1, 2, 3})) print(unpack({1, 2, 3}, 2)) print(unpack({1, 2, 3}, 2, 5))
local keys = {}
for k in pairs({a = 1, b = 2, c = 3, d = 4}) do keys[#keys + 1] = k end
table.sort(keys) print(table.concat(keys))
for i, v in ipairs({"x", "y", nil, "z"}) do io.write(i, v, " ") end print()
print(next({}), next({7}), type(next), rawequal(t, t), rawget(t, "x"), rawset(t, "w", 9).w)
local m = setmetatable({}, {__index = function(_, k) return k .. "!" end, __newindex = function(tt, k, v) rawset(tt, k, v * 2) end})
m.q = 21 print(m.q, m.zz, rawget(m, "zz"))
local counted = setmetatable({}, {__len = function() return 99 end})
print(#counted, table.maxn({1, 2, [10] = 3}), table.getn and table.getn({1, 2}))
local big = {}
for i = 1, 1000 do big[i] = i end
for i = 1, 1000, 2 do big[i] = nil end
local n = 0 for _ in pairs(big) do n = n + 1 end print(n)
