-- The Lua 5.4 peer of the runtime benchmarks: N tables with the fields an
-- instance's passes read, run for F frames. Per frame, as the engine's
-- frame does: previous positions and the image index, the Step function,
-- motion. PEER "step" runs only the Step function of each table (the
-- smallest peer). STEP names the Step function: "counter" adds to a field
-- and compares (runtime_frame_bench's SmallStep), "mover" moves x by dx
-- and wraps it past 640. Prints nanoseconds per Step event of the frame
-- loop (set-up left out).
--   lua5.4 instances.lua N FRAMES [passes|step] [counter|mover]
local n, frames = tonumber(arg[1]), tonumber(arg[2])
local only = arg[3] == "step"
local steps = {
  counter = function(self) self.n = self.n + 1; if self.n > 100 then self.n = 0 end end,
  mover = function(self) self.x = self.x + self.dx; if self.x > 640 then self.x = 0 end end,
}
local step = assert(steps[arg[4] or "counter"], "STEP is counter or mover")
local list = {}
for i = 1, n do
  list[i] = {x = 0, y = 0, xprevious = 0, yprevious = 0, hspeed = 0, vspeed = 0, friction = 0, gravity = 0,
             image_index = 0, image_speed = 1, n = 0, dx = 3, step = step}
end
local t0 = os.clock()
for f = 1, frames do
  if only then
    for i = 1, n do local o = list[i]; o.step(o) end
    goto continue
  end
  for i = 1, n do local o = list[i]; o.xprevious = o.x; o.yprevious = o.y; o.image_index = o.image_index + o.image_speed end
  for i = 1, n do local o = list[i]; o.step(o) end
  for i = 1, n do
    local o = list[i]
    local nx, ny = o.x + o.hspeed, o.y + o.vspeed
    if nx ~= o.x or ny ~= o.y then o.x = nx; o.y = ny end
  end
  ::continue::
end
print(string.format("%.3f", (os.clock() - t0) * 1e9 / (frames * n)))
