-- A small widget that shows what a widget can do, with nothing fetched
-- from the network: a list of pictures with a sub-page and an action, a
-- page of one picture at a time that pages through a URL parameter, a
-- stream page, a message, and a settings form whose choice is kept in the
-- widget's settings.
--
-- The runtime calls getContent(url, factory) for every page a player
-- opens; the page the function built last is the answer.
local pictures = require("tour_pictures")

-- "/path?a=1&b=2" -> "/path", {a = "1", b = "2"}
local function split(url)
  local path, query = string.match(url, "^([^?]*)%??(.*)$")
  local parameters = {}
  for name, value in string.gmatch(query, "([^&=]+)=?([^&]*)") do
    parameters[name] = string.gsub(value, "%%(%x%x)", function(hex) return string.char(tonumber(hex, 16)) end)
  end
  if path == "" then path = "/" end
  return path, parameters
end

local pages = {}

-- The first page: every picture, then a sub-page and an action.
pages["/"] = function(f)
  local list = f:buildZumletContentList()
  for _, picture in ipairs(pictures.list) do
    list:addItem(picture.id, MT_PHOTO, picture.title, 0, pictures.address(picture))
  end
  list:addGroup("One at a time", "/one?at=1")
  list:addItem("about", MT_ACTION, "About this widget", 0, "/about")
  list:addMenuOption("Settings", "/settings")
  -- The view chosen on the settings page, grid until one is chosen.
  list:setView(f:readSetting("view") == "list" and LV_LIST or LV_GRID)
end

-- One picture and a link to the next: the position travels in the URL.
pages["/one"] = function(f, parameters)
  local at = math.floor(tonumber(parameters.at) or 1)
  if at < 1 or at > #pictures.list then at = 1 end
  local picture = pictures.list[at]
  local list = f:buildZumletContentList()
  list:addItem("one-" .. picture.id, MT_PHOTO, picture.title, 0, pictures.address(picture), false, "",
               at .. " of " .. #pictures.list)
  -- Each link has its own title: a player knows a sub-page by its title.
  -- The last page links nowhere, so that a player that walks the whole
  -- tree comes to an end.
  if at < #pictures.list then
    list:addGroup("Next: " .. pictures.list[at + 1].title, "/one?at=" .. (at + 1))
  end
end

-- The same pictures as a stream page.
pages["/slideshow"] = function(f)
  local stream = f:buildZumletContentStream()
  for _, picture in ipairs(pictures.list) do
    stream:addStream(MT_PHOTO, picture.title, 0, pictures.address(picture))
  end
end

pages["/about"] = function(f)
  local message = f:buildZumletContentMessage(SEV_INFO, DISPLAY_PAGE, "Widget tour",
    "A widget written in Lua: its pages are lists, streams, messages and forms.")
  message:addButton("Back", "/")
end

-- The settings form; sent back with a view, it stores the choice.
pages["/settings"] = function(f, parameters)
  if parameters.view == "grid" or parameters.view == "list" then
    f:writeSetting("view", parameters.view)
    f:buildZumletContentMessage(SEV_INFO, DISPLAY_POPUP, "Widget tour", "Pictures are shown as a " .. parameters.view .. ".")
    return
  end
  local form = f:buildZumletContentForm()
  form:setText("How the pictures are shown")
  form:addInput(IT_RADIO, "view", "Grid", "grid")
  form:addInput(IT_RADIO, "view", "List", "list")
  form:addInput(IT_SUBMIT, "save", "Save", "")
end

function getContent(url, f)
  local path, parameters = split(url)
  local page = pages[path]
  if page then
    page(f, parameters)
  else
    f:buildZumletContentMessage(SEV_ERROR, DISPLAY_POPUP, "Widget tour", "No page " .. path .. ".")
  end
end
