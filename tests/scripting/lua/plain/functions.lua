-- Functions: closures, upvalues, varargs, recursion, tail calls, coroutines, errors.
local function counter()
  local n = 0
  return function(step) n = n + (step or 1) return n end
end
local c1, c2 = counter(), counter()
print(c1(), c1(), c1(10), c2(), c1())
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20))
local function sum(...)
  local s = 0
  for i = 1, select("#", ...) do s = s + (select(i, ...) or 0) end
  return s, select("#", ...), ...
end
print(sum(), sum(1, 2, 3), sum(nil, 5), (sum(1, 2)))
local function tail(n) if n == 0 then return "done" end return tail(n - 1) end
print(tail(100000))
local closures = {}
for i = 1, 3 do closures[i] = function() return i end end
print(closures[1](), closures[2](), closures[3]())
local co = coroutine.create(function(a, b)
  local c = coroutine.yield(a + b)
  local d, e = coroutine.yield(c * 2)
  return d + e, "end"
end)
print(coroutine.resume(co, 1, 2)) print(coroutine.resume(co, 10)) print(coroutine.resume(co, 3, 4))
print(coroutine.resume(co), coroutine.status(co))
local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
print(gen(), gen(), gen())
print(pcall(error, "plain")) print(pcall(error, "lvl", 0)) print(select(2, pcall(error, {code = 1})).code)
print(pcall(error)) print(tostring(select(2, pcall(error, setmetatable({}, {__tostring = function() return "obj" end})))))
print(xpcall(function() error("deep") end, function(m) return "handled: " .. m end))
print(pcall(function() local x = nil; return x.field end))
print(pcall(function() return #nil end)) print(pcall(function() return {} < {} end))
print(pcall(function() return 1 < "2" end)) print(pcall(function() return "a" .. {} end))
print(pcall(function() undefinedfn() end)) print(pcall(function() local t = {} t.m() end))
print(pcall(function() return ("x"):nomethod() end)) print(pcall(function() return 1 + nil end))
print(pcall(function() local s = "abc" return s - 1 end)) print(pcall(function() return -{} end))
print(loadstring("return 1 +")) print(loadstring("x = = 1")) print(loadstring("local function end"))
print(loadstring("return 'unfinished")) print(loadstring("for i = 1 do end")) print(loadstring("goto x"))
print(loadstring("return [==[ x ]]")) print(loadstring("x = 1e")) print(loadstring("a = '\\400'"))
local ok, msg = pcall(function() local t = setmetatable({}, {__index = function(t, k) error("no " .. k) end}) return t.foo end)
print(ok, msg)
print(string.rep("=", 20), getfenv and type(getfenv(1)), type(_G), _VERSION)
local env = setmetatable({}, {__index = _G})
local f = loadstring("y = 5 return y")
setfenv(f, env) print(f(), env.y, y)
print(pcall(setfenv, print, {}))
