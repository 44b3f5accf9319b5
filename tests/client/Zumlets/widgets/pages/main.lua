-- A sample widget: one page of each kind by path, settings, objects kept
-- across requests and the factory's argument checks.
local helper = require("helper")

local kept = nil
local calls = 0

local pages = {}

function pages.list(f)
  local list = f:buildZumletContentList()
  list:addGroup("Shows", "/shows")
  list:addItem("a1", MT_AUDIO, "Song", 10, "/a1")
  list:addItem("v1", MT_VIDEO, "Film", 90, "/v1", true, "/thumb", "Sub", "About")
  list:addItem("p1", MT_PHOTO, "Photo", 3, "/p1", false)
  list:addMenuOption("Back", "/")
  list:setView(LV_GRID)
  -- Wrong counts add nothing.
  list:addGroup("only title")
  list:addItem("x", MT_AUDIO, "short", 1)
  list:addMenuOption("only label")
  list:setView()
end

function pages.message(f)
  local m = f:buildZumletContentMessage(SEV_INFO, DISPLAY_POPUP, "first", "text")
  m:setMessage(SEV_QUESTION, DISPLAY_PAGE, helper.title("message"), "Sure?")
  m:setMessage(SEV_ERROR)
  m:addButton("Yes", "/yes")
end

function pages.stream(f)
  local s = f:buildZumletContentStream()
  s:addStream(MT_VIDEO, "Live", 0, "http://127.0.0.1/live")
  s:addStream(MT_AUDIO, "Radio")
end

function pages.form(f)
  local form = f:buildZumletContentForm()
  form:setText("Log in")
  form:addInput(IT_TEXT, "user", "User", "")
  form:addInput(IT_PASSWORD, "password", "Password", "")
  form:addInput(IT_SUBMIT, "go", "Go")
end

function pages.redirect(f) f:buildZumletContentRedirect("/list") end

-- The last page built is the answer.
function pages.twice(f)
  f:buildZumletContentList()
  f:buildZumletContentMessage(SEV_INFO, DISPLAY_PAGE, "second", "wins")
end

-- Wrong counts build nothing: no page.
function pages.wrong(f)
  f:buildZumletContentMessage(SEV_INFO, DISPLAY_PAGE, "too few")
  f:buildZumletContentRedirect()
  f:buildZumletContentRedirect("/a", "/b")
end

function pages.keep(f)
  kept = f:buildZumletContentList()
  return kept
end

-- An object of an earlier request is returned without being built: no page.
function pages.returnkept(f) return kept end

-- Using it fails the request.
function pages.usekept(f)
  f:buildZumletContentList()
  kept:addGroup("late", "/late")
end

function pages.settings(f)
  local before = f:readSetting("count")
  local unset = f:readSetting("never written")
  local count = tonumber(before or "0") + 1
  f:writeSetting("count", count)
  f:writeSetting("ignored")
  f:buildZumletContentMessage(SEV_INFO, DISPLAY_PAGE, tostring(before) .. "/" .. tostring(unset), tostring(count))
end

function pages.calls(f)
  calls = calls + 1
  f:buildZumletContentMessage(SEV_INFO, DISPLAY_PAGE, "calls", calls)
end

function pages.nothing(f) end

function pages.error(f)
  f:buildZumletContentList()
  error("widget failed on purpose")
end

function pages.badself(f)
  local list = f:buildZumletContentList()
  list.addGroup(f, "t", "u")
end

function getContent(url, f)
  local name = string.match(url, "^/(%w+)")
  local page = name and pages[name]
  if page then return page(f) end
end
